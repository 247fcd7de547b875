#!/usr/bin/env bash
# The service's homepage as a browser shows it: headless chromium loads URL and saves the
# visible page (a window of KVS_SHOT_SIZE, default 1024,720) as OUT.png.
#   scripts/screenshot-homepage.sh URL OUT.png
set -euo pipefail
[ $# = 2 ] || { echo "usage: $0 URL OUT.png" >&2; exit 2; }
url=$1
out=$(realpath -m "$2")
profile=$(mktemp -d "${TMPDIR:-/tmp}/kvs-chromium.XXXXXX")
trap 'rm -rf "$profile"' EXIT
rm -f "$out"
# A profile of its own and no first-run or network extras; as root chromium needs --no-sandbox.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
timeout 60 chromium --headless --disable-gpu "${sandbox[@]}" --user-data-dir="$profile" \
  --no-first-run --no-default-browser-check --disable-extensions --hide-scrollbars \
  --window-size="${KVS_SHOT_SIZE:-1024,720}" --screenshot="$out" "$url" >/dev/null 2>&1 || true
[ -s "$out" ] || { echo "screenshot-homepage: chromium saved no picture of $url" >&2; exit 1; }
