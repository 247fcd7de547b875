#!/usr/bin/env bash
# Starts the local video-search service on a free port and waits until it answers.
#
#   kvs-service.sh run   BIN [service options] -- COMMAND [ARGS...]
#       runs COMMAND while the service answers, then stops it; exits with COMMAND's code.
#   kvs-service.sh start BIN STATEDIR [service options]
#       starts it in the background and prints its address; STATEDIR gets port, pid, url, log.
#   kvs-service.sh stop  STATEDIR
#
# COMMAND (and whoever reads STATEDIR) learns where it is through:
#   KVS_SERVICE_URL   http://127.0.0.1:PORT      KVS_SERVICE_HOST  127.0.0.1:PORT
#   (with `--host ADDR`: ADDR instead of 127.0.0.1)
#   KVS_SERVICE_PORT  PORT                       KVS_SERVICE_LOG   the request log
# Unless the options name them, the port is a free one and the log is STATEDIR/requests.log.
# Besides the service's own options (`--db FILE` among them) the script takes `--catalogue DIR`
# (a catalogue file's clips) or `--videos DIR` (a folder of videos): it indexes them into
# STATEDIR/index.db first and serves that.
# A port named with --port that is taken is waited for (KVS_SERVICE_PORT_WAIT seconds, 120).
set -euo pipefail

die() { echo "kvs-service.sh: $*" >&2; exit 2; }

# start_service BIN STATEDIR OPTIONS...: leaves the service running, its pid in STATEDIR/pid.
start_service() {
  local bin=$1 dir=$2; shift 2
  [ -x "$bin" ] || die "no service binary at $bin (build the native side first)"
  mkdir -p "$dir"
  rm -f "$dir/port" "$dir/pid"
  local args=() port_given=0 log_given=0 log="$dir/requests.log" prev="" source=() host=127.0.0.1
  for a in "$@"; do
    [ "$a" = --port ] && port_given=1
    [ "$prev" = --host ] && host=$a
    if [ "$prev" = --log ]; then log_given=1; log=$a; fi
    case "$prev" in
      --catalogue) source=(--catalogue "$a") ;;
      --videos) source=("$a") ;;
      *) [ "$a" = --catalogue ] || [ "$a" = --videos ] || args+=("$a") ;;
    esac
    prev=$a
  done
  if [ ${#source[@]} -gt 0 ]; then
    rm -f "$dir/index.db" "$dir/index.db-wal" "$dir/index.db-shm"
    "$bin" index --db "$dir/index.db" "${source[@]}" >"$dir/index.out" 2>&1 || {
      cat "$dir/index.out" >&2
      die "indexing ${source[*]} failed"
    }
    args+=(--db "$dir/index.db")
  fi
  args=(serve "${args[@]}")
  [ $port_given = 1 ] || args+=(--port 0)
  [ $log_given = 1 ] || { : >"$log"; args+=(--log "$log"); }
  # A fixed port that another run holds (another developer's tests) is waited for, up to
  # KVS_SERVICE_PORT_WAIT seconds (120), so runs that share a port take turns.
  local deadline=$((SECONDS + ${KVS_SERVICE_PORT_WAIT:-120})) pid
  while :; do
    "$bin" "${args[@]}" --port-file "$dir/port" >"$dir/service.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    for _ in $(seq 1 200); do
      [ -s "$dir/port" ] && break
      alive "$pid" || break
      sleep 0.05
    done
    [ -s "$dir/port" ] && break
    wait "$pid" 2>/dev/null || true
    if [ $port_given = 1 ] && grep -q "cannot listen" "$dir/service.out" && [ $SECONDS -lt $deadline ]; then
      sleep 0.5
      continue
    fi
    cat "$dir/service.out" >&2
    die "the service did not start"
  done
  local port; port=$(cat "$dir/port")
  # The port file is written once the socket listens; ask once to be sure it answers.
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "http://$host:$port" >"$dir/url"
  echo "$log" >"$dir/log"
  export KVS_SERVICE_URL="http://$host:$port" KVS_SERVICE_HOST="$host:$port"
  export KVS_SERVICE_PORT="$port" KVS_SERVICE_LOG="$log"
}

# Running and not yet a zombie (a zombie left to a slow init counts as ended).
alive() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_service() {
  local dir=$1 pid
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    alive "$pid" || break
    sleep 0.02
  done
  alive "$pid" && kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  rm -f "$dir/pid"
}

case "${1:-}" in
  run)
    [ $# -ge 2 ] || die "usage: run BIN [options] -- COMMAND..."
    bin=$2; shift 2
    opts=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
    [ "${1:-}" = -- ] && shift
    [ $# -gt 0 ] || die "no command given after --"
    state=$(mktemp -d "${TMPDIR:-/tmp}/kvs-service.XXXXXX")
    trap 'stop_service "$state"; rm -rf "$state"' EXIT
    start_service "$bin" "$state" "${opts[@]}"
    set +e
    "$@"
    code=$?
    set -e
    exit $code
    ;;
  start)
    [ $# -ge 3 ] || die "usage: start BIN STATEDIR [options]"
    bin=$2 dir=$3; shift 3
    start_service "$bin" "$dir" "$@"
    echo "$KVS_SERVICE_URL"
    ;;
  stop)
    [ $# -ge 2 ] || die "usage: stop STATEDIR"
    stop_service "$2"
    ;;
  *)
    die "usage: run BIN [options] -- COMMAND... | start BIN STATEDIR [options] | stop STATEDIR"
    ;;
esac
