#!/usr/bin/env bash
# Every result action of the demo, headless: the local service serving the demo videos, the
# shipped launcher under Wine on a private Xvfb, and a driver that chooses English, searches,
# and then uses Open, Download, Enter on the list, double-click, Preview, Clear cache and
# Homepage with real clicks and keys (the real download helper and popup; a recorder stands in
# for the web browser). Prints one line per action; the preview window is saved to
# build/demo-preview.png. Fails when an action did not do its job.
#   scripts/demo-actions.sh BUILD_DIR VIDEOS_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
videos=${2:-$build/demo-videos}
native=$build/native
win32=$build/win32
export KVS_WINEPREFIX=${KVS_WINEPREFIX:-$(pwd)/$build/wineprefix}

source scripts/demo-service.sh

mkdir -p build
bmp=$state/preview.bmp
shot=$(pwd)/build/demo-preview.png
status=0
tests/harness/with-display.sh tests/harness/wine-run.sh "$win32/app/app_demo_actions.exe" \
  "$(pwd)/$win32/bin/KorvaneVideoSearch.exe" "$(cd "$videos" && pwd)" \
  "$(pwd)/$win32/app/app_start_recorder.exe" "$bmp" || status=$?
if [ -s "$bmp" ]; then
  convert "$bmp" "$shot"
  echo "demo-actions: the preview window is in $shot"
fi
[ $status = 0 ] || echo "demo-actions: $status action(s) failed" >&2
exit $status
