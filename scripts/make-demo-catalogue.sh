#!/usr/bin/env bash
# Makes the demo catalogue for the local video-search service: short real clips in the six
# formats (avi, flv, mpeg, wmv, mov, rm) with real 120 x 90 JPEG thumbnails, drawn by ffmpeg's
# test sources. Installs ffmpeg when it is missing (it is needed for the demo only).
#
#   scripts/make-demo-catalogue.sh [DIR]      (default build/demo-catalogue)
#   build/native/service/testing/kvs-catalogue-import --db DB DIR
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/demo-catalogue}

if ! command -v ffmpeg >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null
fi

mkdir -p "$out/clips" "$out/thumbs"
tmp="$out/catalogue.txt.tmp"
printf '# Demo catalogue (Windows-1252 text), made by scripts/make-demo-catalogue.sh\n' >"$tmp"

# source id | ffmpeg test source | title | keywords   (titles and keywords in Windows-1252)
sources=(
  "bars|smptebars=size=320x240:rate=25|Colour bars|colour color bars test pattern farbbalken"
  "pattern|testsrc2=size=320x240:rate=25|Moving test pattern|test pattern moving counter"
  "fractal|mandelbrot=size=320x240:rate=25|Mandelbrot zoom|mandelbrot fractal zoom fraktal"
  "life|life=size=80x60:rate=25:ratio=0.3:death_color=#203040:life_color=#80c0ff,scale=320:240:flags=neighbor|Game of life|life cells conway game"
  "automaton|cellauto=size=160x120:rate=25:rule=110,scale=320:240:flags=neighbor|Cellular automaton, rule 110|cells automaton rule pattern"
  "rainbow|rgbtestsrc=size=320x240:rate=25|Colour ramps|colour color ramps rgb farben"
)
# format | extension | ffmpeg output options | label
formats=(
  "avi|avi|-c:v mpeg4 -q:v 8 -f avi|Avi"
  "flash|flv|-c:v flv -q:v 8 -f flv|Flash"
  "mpeg|mpeg|-c:v mpeg1video -q:v 8 -f mpeg|Mpeg"
  "msmedia|wmv|-c:v wmv2 -q:v 8 -f asf|MS-Media"
  "quicktime|mov|-c:v mpeg4 -q:v 8 -f mov|Quicktime"
  "realmedia|rm|-c:v rv10 -b:v 300k -f rm|Real-Media"
)

n=0
for s in "${sources[@]}"; do
  IFS='|' read -r id src title keywords <<<"$s"
  for f in "${formats[@]}"; do
    IFS='|' read -r format ext opts label <<<"$f"
    n=$((n + 1))
    seconds=$((2 + n % 3))
    name="$id-$format.$ext"
    # shellcheck disable=SC2086
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$src" -t "$seconds" -an $opts "$out/clips/$name"
    ffmpeg -nostdin -loglevel error -y -ss 1 -i "$out/clips/$name" -frames:v 1 -vf scale=120:90 \
      -q:v 4 "$out/thumbs/$id-$format.jpg"
    printf '%s (%s)\t%s demo %s\t%s\tclips/%s\tthumbs/%s\t320\t240\t%s\t%s\n' \
      "$title" "$label" "$keywords" "$format" "$format" "$name" "$id-$format.jpg" "$seconds" \
      "$title, $seconds seconds, as $label." >>"$tmp"
  done
done
# A German title, so the demo shows Windows-1252 text.
cp "$out/clips/bars-avi.avi" "$out/clips/farbbalken.avi"
cp "$out/thumbs/bars-avi.jpg" "$out/thumbs/farbbalken.jpg"
printf 'M\xfcnchner Farbbalken (Avi)\tm\xfcnchen farbbalken demo avi\tavi\tclips/farbbalken.avi\tthumbs/farbbalken.jpg\t320\t240\t3\tDieselben Balken, auf Deutsch betitelt.\n' >>"$tmp"
n=$((n + 1))
mv "$tmp" "$out/catalogue.txt"
echo "demo catalogue: $n clips in $out"
