# Draws the soak's samples (CSV from the soak driver) as one small PNG, so a drift shows at a
# glance: gnuplot -e "csv='samples.csv'; png='soak.png'" scripts/soak-chart.gp
set terminal pngcairo size 960,640 font "sans,9"
set output png
set datafile separator ","
set key below
set grid
set yrange [0:*]
# The reference: every later sample is checked against the one at search 50.
set arrow from 50, graph 0 to 50, graph 1 nohead dashtype 2 linecolor "gray"
set xlabel "searches"
set multiplot layout 2,2 title "Soak: the search application's resources, sampled every 10 searches"
set title "handles and GUI objects"
plot csv using 1:2 with linespoints title "handles", \
     csv using 1:3 with linespoints title "GDI objects", \
     csv using 1:4 with linespoints title "USER objects"
set title "private bytes (MiB)"
plot csv using 1:($5/1024) with linespoints title "private"
set title "threads and processes"
plot csv using 1:6 with linespoints title "threads of the application", \
     csv using 1:7 with linespoints title "processes of the system"
set title "files in TEMP"
plot csv using 1:8 with linespoints title "the run's own", \
     csv using 1:9 with linespoints title "result files"
unset multiplot
