#!/usr/bin/env bash
# A private PostgreSQL server for one test run: a fresh data folder, an unprivileged owner (the
# "postgres" account when run as root: the server refuses to run as root), a free port, a unix
# socket in a private folder and no TCP listener. Stopped and removed afterwards, also when the
# command fails or is interrupted.
#
#   pg-server.sh run -- COMMAND [ARGS...]   exits with COMMAND's code
#   pg-server.sh stop DIR | start DIR       stop or start that server again (from COMMAND)
#
# COMMAND sees KVS_PG_URL (postgresql:///kvs?host=...&port=...&user=postgres, an empty database
# "kvs"), KVS_PG_DIR (the server's folder) and KVS_PG_SCRIPT (this script).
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
      -o "-c listen_addresses='' -k $dir/sock -p $(cat "$dir/port")" >/dev/null
  else
    as_owner "$bin/pg_ctl" stop -w -t 60 -m fast -D "$dir/data" >/dev/null
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "${1:-}" in
  start|stop) ctl "$1" "$2"; exit 0 ;;
  run) shift; [ "${1:-}" = "--" ] && shift ;;
  *) echo "usage: pg-server.sh run -- COMMAND... | start DIR | stop DIR" >&2; exit 2 ;;
esac

bin=$(bindir)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kvs-pg.XXXXXX")
started=0
cleanup() {
  if [ "$started" = 1 ] && [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" stop -w -t 60 -m immediate -D "$dir/data" >/dev/null 2>&1 || true
  fi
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

# Another run may take the port between the choice and the start: try a few.
for attempt in 1 2 3 4 5; do
  free_port >"$dir/port"
  started=1
  if ctl start "$dir" 2>/dev/null; then break; fi
  started=0
  [ "$attempt" = 5 ] && { cat "$dir/server.log" >&2; exit 1; }
done
port=$(cat "$dir/port")
as_owner "$bin/psql" -q -h "$dir/sock" -p "$port" -U postgres -d postgres -c 'CREATE DATABASE kvs' >/dev/null

export KVS_PG_URL="postgresql:///kvs?host=$dir/sock&port=$port&user=postgres"
export KVS_PG_DIR=$dir
export KVS_PG_SCRIPT=$(readlink -f "$0")
set +e
"$@"
rc=$?
exit $rc
