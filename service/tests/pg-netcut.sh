#!/usr/bin/env bash
# A database that stops answering, inside a private network namespace (needs root; skipped with
# code 77 otherwise):
#   pg-netcut.sh KVS_SERVICE_BIN FIXTURE_CATALOGUE
# A service on a PostgreSQL server reached over TCP (127.0.0.1 of the namespace):
# - the network cut (nft drops the server's port) under an open connection: searches answer 503
#   with Retry-After, and again once the cut is mended, without a restart;
# - the server frozen (SIGSTOP): the same;
# - its standby cut off under a service given the standby, then the primary: the search caught
#   answers 503 with Retry-After, the next one the primary's answer;
# - SIGTERM during a cut, a search waiting on the database: the service ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "pg-netcut.sh: needs root for a private network namespace: skipped"; exit 77; }
  command -v nft >/dev/null || { echo "pg-netcut.sh: nft is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  exec unshare -n -- "$0" --inside "$@"
fi
shift
if [ -z "${KVS_PG_URL:-}" ]; then
  ip link set lo up
  exec "$here/pg-server.sh" run --tcp --standby -- "$0" --inside "$@"
fi
bin=$1 fixtures=$2 import=$3  # import: the fixture catalogue's import tool
appid=netcut
work=$(mktemp -d "${TMPDIR:-/tmp}/kvs-netcut.XXXXXX")
pg_pids=()
cleanup() {
  [ "${#pg_pids[@]}" -gt 0 ] && kill -CONT "${pg_pids[@]}" 2>/dev/null
  nft delete table inet kvs_cut 2>/dev/null
  for p in "$work"/pid "$work"/both.pid; do [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
port=$(cat "$KVS_PG_DIR/port")

"$import" --db "$KVS_PG_URL" "$fixtures" 2>/dev/null || fail "index"
"$bin" serve --db "$KVS_PG_URL" --appid "$appid" --base-url http://videos.example.org --port 0 --port-file "$work/port" >"$work/out" 2>&1 &
echo $! >"$work/pid"
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { cat "$work/out" >&2; fail "the service did not start"; }
url="http://127.0.0.1:$(cat "$work/port")/VideoSearchService/V1/videoSearch?appid=$appid&query=harbour"

# status QUERY-URL: the status and whether Retry-After came, given a generous bound (a search
# that never comes back shows as 000).
status() {
  local code
  code=$(curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' --max-time 20 "$1") || code=000
  grep -qi '^Retry-After: [0-9]' "$work/headers" && code="$code retry"
  echo "$code"
}
expect() {  # expect WHAT STATUS
  local got
  got=$(status "$url")
  [ "$got" = "$2" ] || fail "$1: got '$got', expected '$2' ($(tail -3 "$work/out"))"
}
cut() {  # cut [PORT]: the primary's unless told
  nft -f - <<NFT
table inet kvs_cut {
  chain input { type filter hook input priority 0; tcp dport ${1:-$port} drop; tcp sport ${1:-$port} drop; }
}
NFT
}
mend() { nft delete table inet kvs_cut; }

expect "before any fault" 200
good=$(cat "$work/body")

echo "network cut under an open connection"
cut
expect "the first search during the cut" "503 retry"
expect "a search needing a new connection during the cut" "503 retry"
mend
expect "after the cut is mended" 200
[ "$(cat "$work/body")" = "$good" ] || fail "another answer after the cut"

echo "database frozen"
pm=$(head -1 "$KVS_PG_DIR/data/postmaster.pid")
mapfile -t pg_pids < <(pgrep -P "$pm"; echo "$pm")
kill -STOP "${pg_pids[@]}"
expect "a search while the database is frozen" "503 retry"
kill -CONT "${pg_pids[@]}"
pg_pids=()
expect "after the database is thawed" 200

echo "a standby cut off: a service given the standby, then the primary, moves to the primary"
"$bin" serve --db "$KVS_PG_STANDBY_URL" --db "$KVS_PG_URL" --appid "$appid" --base-url http://videos.example.org --port 0 --port-file "$work/both.port" \
  >"$work/both.out" 2>&1 &
echo $! >"$work/both.pid"
for _ in $(seq 200); do [ -s "$work/both.port" ] && break; sleep 0.05; done
both="http://127.0.0.1:$(cat "$work/both.port")/VideoSearchService/V1/videoSearch?appid=$appid&query=harbour"
# The standby has the index once it has replayed it.
for _ in $(seq 100); do [ "$(status "$both")" = 200 ] && [ "$(cat "$work/body")" = "$good" ] && break; sleep 0.1; done
[ "$(cat "$work/body")" = "$good" ] || { cat "$work/both.out"; fail "the standby's service never answered as the primary's"; }
cut "$(cat "$KVS_PG_STANDBY_DIR/port")"
[ "$(status "$both")" = "503 retry" ] || fail "the search on the cut standby: $(cat "$work/headers")"
[ "$(status "$both")" = 200 ] && [ "$(cat "$work/body")" = "$good" ] || fail "the next search did not move to the primary"
mend
kill "$(cat "$work/both.pid")"
rm -f "$work/both.pid"

echo "SIGTERM while a search waits on a cut database"
cut
curl -s -o /dev/null --max-time 20 "$url" &
waiting=$!
sleep 0.5
kill -TERM "$(cat "$work/pid")"
for _ in $(seq 300); do kill -0 "$(cat "$work/pid")" 2>/dev/null || break; sleep 0.05; done
kill -0 "$(cat "$work/pid")" 2>/dev/null && fail "the service still runs after SIGTERM"
wait "$waiting" || true
rm -f "$work/pid"
echo "all passed"
