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
# (a catalogue file's clips, imported with kvs-catalogue-import) or `--videos DIR` (a folder of
# videos): it indexes them into STATEDIR/index.db first and serves that.
# The fault options (--fault, --media-fault, --cut-at, --zero-at, --large-bytes, --slow-ms,
# --slow-piece, --control) put kvs-fault-proxy in front: it takes the port, the service runs on a
# free one behind it and names the proxy in its replies, and the request log stays the service's.
# The test programs are looked for in testing/ beside BIN (or in KVS_TEST_TOOLS).
# A port named with --port that is taken is waited for (KVS_SERVICE_PORT_WAIT seconds, 120).
set -euo pipefail

die() { echo "kvs-service.sh: $*" >&2; exit 2; }

# launch PIDFILE PORTFILE OUTFILE WAIT_FOR_PORT COMMAND...: starts COMMAND (a kvs-service serve or
# the proxy) with --port-file PORTFILE and returns once the port is written; with WAIT_FOR_PORT 1
# a port that another run holds (another developer's tests) is waited for, up to
# KVS_SERVICE_PORT_WAIT seconds (120), so runs that share a port take turns.
launch() {
  local pidfile=$1 portfile=$2 out=$3 wait_for_port=$4 pid
  shift 4
  local deadline=$((SECONDS + ${KVS_SERVICE_PORT_WAIT:-120}))
  while :; do
    "$@" --port-file "$portfile" >"$out" 2>&1 &
    pid=$!
    echo "$pid" >"$pidfile"
    for _ in $(seq 1 600); do
      [ -s "$portfile" ] && return 0
      alive "$pid" || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ "$wait_for_port" = 1 ] && grep -q "cannot listen" "$out" && [ $SECONDS -lt $deadline ]; then
      sleep 0.5
      continue
    fi
    cat "$out" >&2
    return 1
  done
}

# start_service BIN STATEDIR OPTIONS...: leaves the service (and the proxy) running, the pid of
# what answers on the port in STATEDIR/pid, the service's behind a proxy in STATEDIR/server.pid.
start_service() {
  local bin=$1 dir=$2; shift 2
  [ -x "$bin" ] || die "no service binary at $bin (build the native side first)"
  local tools=${KVS_TEST_TOOLS:-$(dirname "$bin")/testing}
  mkdir -p "$dir"
  rm -f "$dir/port" "$dir/pid" "$dir/server.port" "$dir/server.pid"
  local args=() faults=() source=() port=0 port_given=0 log="$dir/requests.log" log_given=0
  local host=127.0.0.1 base_given=0
  while [ $# -gt 0 ]; do
    case $1 in
      --catalogue | --videos) source=("$1" "${2:?$1 needs a value}"); shift 2 ;;
      --port) port=${2:?--port needs a value} port_given=1; shift 2 ;;
      --log) log=${2:?--log needs a value} log_given=1; shift 2 ;;
      --fault | --media-fault | --cut-at | --zero-at | --large-bytes | --slow-ms | --slow-piece)
        faults+=("$1" "${2:?$1 needs a value}"); shift 2 ;;
      --control) faults+=("$1"); shift ;;
      --host) host=${2:?--host needs a value}; args+=("$1" "$2"); shift 2 ;;
      --base-url) base_given=1; args+=("$1"); shift ;;
      *) args+=("$1"); shift ;;
    esac
  done
  if [ ${#source[@]} -gt 0 ]; then
    rm -f "$dir/index.db" "$dir/index.db-wal" "$dir/index.db-shm"
    if [ "${source[0]}" = --catalogue ]; then
      [ -x "$tools/kvs-catalogue-import" ] || die "no kvs-catalogue-import in $tools (build the native side first)"
      "$tools/kvs-catalogue-import" --db "$dir/index.db" "${source[1]}"
    else
      "$bin" index --db "$dir/index.db" "${source[1]}"
    fi >"$dir/index.out" 2>&1 || {
      cat "$dir/index.out" >&2
      die "indexing ${source[*]} failed"
    }
    args+=(--db "$dir/index.db")
  fi
  [ $log_given = 1 ] || : >"$log"
  args=(serve "${args[@]}" --log "$log")
  if [ ${#faults[@]} -eq 0 ]; then
    launch "$dir/pid" "$dir/port" "$dir/service.out" $port_given "$bin" "${args[@]}" --port "$port" ||
      die "the service did not start"
  else
    [ -x "$tools/kvs-fault-proxy" ] || die "no kvs-fault-proxy in $tools (build the native side first)"
    launch "$dir/pid" "$dir/port" "$dir/proxy.out" $port_given "$tools/kvs-fault-proxy" --host "$host" \
      --port "$port" --server-port-file "$dir/server.port" "${faults[@]}" || die "the fault proxy did not start"
    [ $base_given = 1 ] || args+=(--base-url "http://$host:$(cat "$dir/port")")
    launch "$dir/server.pid" "$dir/server.port" "$dir/service.out" 0 "$bin" "${args[@]}" --port 0 ||
      die "the service did not start"
  fi
  port=$(cat "$dir/port")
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

# Ends the process whose pid the file holds (if still there) and removes the file.
stop_pid() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    alive "$pid" || break
    sleep 0.02
  done
  alive "$pid" && kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  rm -f "$file"
}

stop_service() {
  stop_pid "$1/pid"
  stop_pid "$1/server.pid"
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
