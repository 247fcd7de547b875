#!/usr/bin/env bash
# The demo: the local video-search service with the demo catalogue, and the English search
# application under Wine. With a display the window is the user's, and the service stops when it
# closes; without one a private Xvfb is used, a search is typed, and the window with its rows is
# saved to build/demo.png.
#   scripts/demo.sh BUILD_DIR CATALOGUE_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
catalogue=${2:-$build/demo-catalogue}
native=$build/native
win32=$build/win32
export KVS_WINEPREFIX=${KVS_WINEPREFIX:-$(pwd)/$build/wineprefix}
source tests/harness/wine-env.sh

# The service must answer where the application was built to ask.
host=$(sed -n 's/^KVS_SERVICE_HOST:STRING=//p' "$win32/CMakeCache.txt")
port=${host##*:}
state=$(mktemp -d "${TMPDIR:-/tmp}/kvs-demo.XXXXXX")
trap 'service/kvs-service.sh stop "$state"; rm -rf "$state"' EXIT
url=$(service/kvs-service.sh start "$native/service/kvs-service" "$state" \
  --catalogue "$catalogue" --port "$port") || {
  echo "demo: the service could not start on port $port (is another demo running?)" >&2
  exit 1
}
echo "demo: video-search service at $url (catalogue $catalogue)"

app=$win32/bin/en/search.exe
if [ -z "${KVS_DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  kvs_wine_prefix
  echo "demo: the search window is open; close it to end the demo"
  wine "$app"
  exit 0
fi

# No display: type a search for the first keyword of the catalogue and take a picture.
words=${KVS_DEMO_QUERY:-$(awk -F'\t' '!/^#/ && NF > 2 { split($2, k, " "); print k[1]; exit }' "$catalogue/catalogue.txt")}
shot=$(pwd)/build/demo.png
mkdir -p build
tests/harness/with-display.sh bash -c '
  wine "$1" &
  app_pid=$!
  geometry=$(wine "$2" search "$3") || { wine "$2" close; wait $app_pid; exit 1; }
  read -r x y w h <<<"$geometry"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$4"
  wine "$2" close
  wait $app_pid
' demo "$app" "$win32/app/app_demo_driver.exe" "$words" "$shot"
echo "demo: searched for \"$words\"; the window is in $shot"
