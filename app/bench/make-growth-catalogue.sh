#!/usr/bin/env bash
# The Wine benchmark's catalogue: the fixture catalogue plus 2 000 small clips in 40 groups of
# 50 (keywords "grp01" .. "grp40"), so that 40 searches list 2 000 distinct result files.
#   make-growth-catalogue.sh FIXTURE_CATALOGUE OUT
set -euo pipefail
fixture=$(cd "$1" && pwd)
out=$2
[ -f "$out/catalogue.txt" ] && exit 0
mkdir -p "$out/grow"
for d in clips thumbs bench; do ln -sfn "$fixture/$d" "$out/$d"; done
formats=(avi:avi flash:flv mpeg:mpeg msmedia:wmv quicktime:mov realmedia:rm)
{
  cat "$fixture/catalogue.txt"
  for i in $(seq 1 2000); do
    g=$(( (i - 1) / 50 + 1 ))
    f=${formats[$(( i % 6 ))]}
    file=$(printf 'grow/growth-%04d.%s' "$i" "${f#*:}")
    printf 'x\n' >"$out/$file"
    printf 'Growth clip %04d\tgrowth grp%02d\t%s\t%s\tthumbs/bench.jpg\t160\t120\t1\tClip %d of the growth set.\n' \
      "$i" "$g" "${f%%:*}" "$file" "$i"
  done
} >"$out/catalogue.txt.tmp"
mv "$out/catalogue.txt.tmp" "$out/catalogue.txt"
