#!/usr/bin/env bash
# A private PostgreSQL server for one test run: a fresh data folder, an unprivileged owner (the
# "postgres" account when run as root: the server refuses to run as root), a free port, a unix
# socket in a private folder and no TCP listener. Stopped and removed afterwards, also when the
# command fails or is interrupted.
#
#   pg-server.sh run [--tcp] [--standby] -- COMMAND [ARGS...]   exits with COMMAND's code
#   pg-server.sh stop DIR | start DIR       stop or start that server again (from COMMAND)
#
# COMMAND sees KVS_PG_URL (postgresql:///kvs?host=...&port=...&user=postgres, an empty database
# "kvs"), KVS_PG_DIR (the server's folder) and KVS_PG_SCRIPT (this script).
# --tcp: the server listens on 127.0.0.1 (for network faults inside a private network namespace)
# and KVS_PG_URL names it so.
# --standby: a hot standby too, made with pg_basebackup and streaming from the server:
# KVS_PG_STANDBY_URL and KVS_PG_STANDBY_DIR (stop and start it with that folder). Given twice,
# a second one as well: KVS_PG_STANDBY2_URL and KVS_PG_STANDBY2_DIR (and so on).
# The server is a throwaway: fsync is off.
set -euo pipefail

bindir() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [ -x "$d/postgres" ] || { echo "pg-server.sh: PostgreSQL is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
  echo "$d"
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

ctl() {  # ctl start|stop DIR
  local bin dir=$2
  bin=$(bindir)
  if [ "$1" = start ]; then
    as_owner "$bin/pg_ctl" start -w -t 60 -D "$dir/data" -l "$dir/server.log" \
      -o "-c listen_addresses='$(cat "$dir/listen" 2>/dev/null)' -k $dir/sock -p $(cat "$dir/port")" >/dev/null
  else
    as_owner "$bin/pg_ctl" stop -w -t 60 -m fast -D "$dir/data" >/dev/null
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "${1:-}" in
  start|stop) ctl "$1" "$2"; exit 0 ;;
  run) shift ;;
  *) echo "usage: pg-server.sh run [--tcp] [--standby] -- COMMAND... | start DIR | stop DIR" >&2; exit 2 ;;
esac
tcp=0 standby=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tcp) tcp=1 ;;
    --standby) standby=$((standby + 1)) ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

bin=$(bindir)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kvs-pg.XXXXXX")
started=0
cleanup() {
  local d
  for d in "$dir"/standby* "$dir"; do
    if [ "$started" = 1 ] && [ -f "$d/data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" stop -w -t 60 -m immediate -D "$d/data" >/dev/null 2>&1 || true
    fi
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$dir/data" "$dir/sock"
chmod 700 "$dir" "$dir/data" "$dir/sock"
[ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; exit 1; }
cat >>"$dir/data/postgresql.conf" <<CONF
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 300
shared_buffers = 256MB
CONF
[ "$tcp" = 1 ] && echo 127.0.0.1 >"$dir/listen"

# Another run may take the port between the choice and the start: try a few.
start_new() {  # start_new DIR
  local attempt
  for attempt in 1 2 3 4 5; do
    free_port >"$1/port"
    started=1
    if ctl start "$1" 2>/dev/null; then return 0; fi
    [ "$attempt" = 5 ] && { cat "$1/server.log" >&2; exit 1; }
  done
}
start_new "$dir"
port=$(cat "$dir/port")
as_owner "$bin/psql" -q -h "$dir/sock" -p "$port" -U postgres -d postgres -c 'CREATE DATABASE kvs' >/dev/null

for i in $(seq "$standby"); do
  # A copy of the running server that replays its WAL as it comes (-R: standby.signal and the
  # primary's address written into the copy's settings; -c fast: a checkpoint at once, not one
  # spread over minutes).
  n=$([ "$i" = 1 ] || echo "$i")
  s=$dir/standby$n
  mkdir -p "$s/sock"
  chmod 700 "$s" "$s/sock"
  [ "$(id -u)" -eq 0 ] && chown -R postgres: "$s"
  as_owner "$bin/pg_basebackup" -h "$dir/sock" -p "$port" -U postgres -D "$s/data" -R -X stream -c fast \
    >"$s/basebackup.log" 2>&1 || { cat "$s/basebackup.log" >&2; exit 1; }
  [ -f "$dir/listen" ] && cp "$dir/listen" "$s/listen"
  start_new "$s"
  if [ "$tcp" = 1 ]; then
    url="postgresql://postgres@127.0.0.1:$(cat "$s/port")/kvs"
  else
    url="postgresql:///kvs?host=$s/sock&port=$(cat "$s/port")&user=postgres"
  fi
  export "KVS_PG_STANDBY${n}_DIR=$s" "KVS_PG_STANDBY${n}_URL=$url"
done

if [ "$tcp" = 1 ]; then
  export KVS_PG_URL="postgresql://postgres@127.0.0.1:$port/kvs"
else
  export KVS_PG_URL="postgresql:///kvs?host=$dir/sock&port=$port&user=postgres"
fi
export KVS_PG_DIR=$dir
export KVS_PG_SCRIPT=$(readlink -f "$0")
set +e
"$@"
rc=$?
exit $rc
