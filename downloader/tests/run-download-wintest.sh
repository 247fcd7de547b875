#!/usr/bin/env bash
# Runs the download helper's Windows-side test program against a local HTTP server that
# serves a few clips from a fresh folder on 127.0.0.1 at a free port.
# Usage: run-download-wintest.sh TEST_EXE DOWNLOAD_EN DOWNLOAD_DE RECORDER ICON
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
harness="$here/../../tests/harness"
served=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$served"
}
trap cleanup EXIT

head -c 300000 /dev/urandom >"$served/clip.flv"
head -c 120000 /dev/urandom >"$served/clip2.wmv"
head -c 50000 /dev/urandom >"$served/clip3.mpg"
python3 "$here/clip_server.py" "$served" "$served/port" &
server=$!
for _ in $(seq 100); do [ -f "$served/port" ] && break; sleep 0.1; done
[ -f "$served/port" ] || { echo "the clip server did not start"; exit 1; }

export KVS_DL_EN="$2" KVS_DL_DE="$3" KVS_DL_RECORDER="$4" KVS_DL_ICON="$5"
export KVS_DL_SERVED="$served" KVS_DL_BASE="http://127.0.0.1:$(cat "$served/port")/"
"$harness/wine-run.sh" "$1"
