#!/usr/bin/env bash
# Saves a picture of a page (the service's homepage, say) as headless chromium renders it.
#   scripts/screenshot-homepage.sh URL OUT.png [WIDTHxHEIGHT]     (default 1000x700)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 URL OUT.png [WIDTHxHEIGHT]" >&2; exit 2; }
url=$1 out=$2 size=${3:-1000x700}
profile=$(mktemp -d "${TMPDIR:-/tmp}/kvs-chromium.XXXXXX")
trap 'rm -rf "$profile"' EXIT
chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars \
  --user-data-dir="$profile" --window-size="${size/x/,}" --screenshot="$(realpath -m "$out")" "$url" \
  >/dev/null 2>&1
[ -s "$out" ] || { echo "$0: no picture was saved" >&2; exit 1; }
echo "$out"
