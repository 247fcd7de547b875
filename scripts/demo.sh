#!/usr/bin/env bash
# The demo: the local video-search service serving the demo videos, and the shipped launcher
# under Wine (a fresh copy each time, so the language dialog comes first). With a display the
# windows are the user's, and the service stops when the application closes; without one a
# private Xvfb is used, the dialog is saved to build/demo-dialog.png, English is chosen, a search
# is typed, and the window with its rows is saved to build/demo.png.
#   scripts/demo.sh BUILD_DIR VIDEOS_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
videos=${2:-$build/demo-videos}
native=$build/native
win32=$build/win32
export KVS_WINEPREFIX=${KVS_WINEPREFIX:-$(pwd)/$build/wineprefix}
source tests/harness/wine-env.sh

source scripts/demo-service.sh

# A copy: a language remembered in the demo must not stick to the build's own file.
mkdir -p "$build/demo"
cp "$win32/bin/KorvaneVideoSearch.exe" "$build/demo/KorvaneVideoSearch.exe"
app=$build/demo/KorvaneVideoSearch.exe
if [ -z "${KVS_DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  kvs_wine_prefix
  echo "demo: choose a language; close the search window to end the demo"
  wine "$app"
  # After the remember step the application runs on from a copy the launcher started.
  wineserver -w
  exit 0
fi

# No display: type a search and take a picture.
words=${KVS_DEMO_QUERY:-colour}
shot=$(pwd)/build/demo.png
dialog_shot=$(pwd)/build/demo-dialog.png
mkdir -p build
tests/harness/with-display.sh bash -c '
  wine "$1" &
  app_pid=$!
  geometry=$(wine "$5" dialog) || { kill $app_pid; wait $app_pid; exit 1; }
  read -r x y w h <<<"$geometry"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$6"
  wine "$5" english
  geometry=$(wine "$2" search "$3") || { wine "$2" close; wait $app_pid; exit 1; }
  read -r x y w h <<<"$geometry"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$4"
  wine "$2" close
  wait $app_pid
' demo "$app" "$win32/app/app_demo_driver.exe" "$words" "$shot" \
  "$win32/launcher/launcher_demo_driver.exe" "$dialog_shot"
echo "demo: the language dialog is in $dialog_shot"
echo "demo: searched for \"$words\"; the window is in $shot"
