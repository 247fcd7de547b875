#!/usr/bin/env bash
# Makes the demo's folder of videos for the local video-search service to index: short real
# clips in the six formats (avi, flv, mpeg, wmv, mov, rm), drawn by ffmpeg's test sources, with
# their titles in the files' own title tags (MPEG files carry none: their names stand in).
#
#   scripts/make-demo-videos.sh [DIR]      (default build/demo-videos)
#   build/native/service/kvs-service index --db build/demo.db DIR
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/demo-videos}

if ! command -v ffmpeg >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null
fi

tmp="$out.tmp"
rm -rf "$tmp"
mkdir -p "$tmp"

# source id | ffmpeg test source | title
sources=(
  "bars|smptebars=size=320x240:rate=25|Colour bars test pattern"
  "pattern|testsrc2=size=320x240:rate=25|Moving test pattern with counter"
  "mandelbrot|mandelbrot=size=320x240:rate=25|Mandelbrot zoom into a fractal"
  "life|life=size=80x60:rate=25:ratio=0.3:death_color=#203040:life_color=#80c0ff,scale=320:240:flags=neighbor|Conway's game of life"
  "automaton|cellauto=size=160x120:rate=25:rule=110,scale=320:240:flags=neighbor|Cellular automaton, rule 110"
  "rainbow|rgbtestsrc=size=320x240:rate=25|Colour ramps in RGB"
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
  IFS='|' read -r id src title <<<"$s"
  for f in "${formats[@]}"; do
    IFS='|' read -r format ext opts label <<<"$f"
    n=$((n + 1))
    seconds=$((2 + n % 3))
    # shellcheck disable=SC2086
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$src" -t "$seconds" -an $opts \
      -metadata title="$title ($label)" "$tmp/$id-$format.$ext"
  done
done
# A German title (the tag is UTF-8; the service gives it as Windows-1252).
ffmpeg -nostdin -loglevel error -y -f lavfi -i "smptebars=size=320x240:rate=25" -t 3 -an \
  -c:v mpeg4 -q:v 8 -f avi -metadata title="$(printf 'M\xc3\xbcnchner Farbbalken (Avi)')" "$tmp/farbbalken.avi"
n=$((n + 1))
rm -rf "$out"
mv "$tmp" "$out"
echo "demo videos: $n clips in $out"
