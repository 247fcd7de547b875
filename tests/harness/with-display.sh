#!/usr/bin/env bash
# Runs a command with an X display: a private Xvfb started here unless KVS_DISPLAY names one.
# Afterwards it stops the wineserver of the project's prefix (only that one), so no Wine
# process outlives the display it was started on.
source "$(dirname "$0")/wine-env.sh"
kvs_wine_prefix
xvfb_pid=""
if [ -n "${KVS_DISPLAY:-}" ]; then
  export DISPLAY="$KVS_DISPLAY"
else
  fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 6 -screen 0 1280x1024x24 -nolisten tcp 6>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r num <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$num"
fi
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
"$@"
