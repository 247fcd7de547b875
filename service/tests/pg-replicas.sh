#!/usr/bin/env bash
# Services on a primary and on its hot standby, run under `pg-server.sh run --standby`:
#   pg-replicas.sh KVS_SERVICE_BIN FIXTURE_CATALOGUE
# - index refuses the standby and writes nothing;
# - once the standby has replayed an index run, its service gives the same bytes as the
#   primary's, and never half of a run while runs go on;
# - replay paused: the standby's service keeps answering its last generation;
# - the standby stopped: a service given both addresses moves to the primary;
# - the primary stopped: the standby's service answers searches and clips.
set -euo pipefail
bin=$1 fixtures=$2 import=$3  # import: the fixture catalogue's import tool
: "${KVS_PG_URL:?run under pg-server.sh run --standby}" "${KVS_PG_STANDBY_URL:?}"
primary=$KVS_PG_URL standby=$KVS_PG_STANDBY_URL
appid=replicas
work=$(mktemp -d "${TMPDIR:-/tmp}/kvs-replicas.XXXXXX")
cleanup() {
  local p
  for p in "$work"/*.pid; do [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
T0=$SECONDS
sql() { psql "$1" -XAtqc "$2"; }

# serve NAME DB... : a service on a free port, every instance behind one name.
serve() {
  local name=$1 db args=()
  shift
  for db in "$@"; do args+=(--db "$db"); done
  "$bin" serve "${args[@]}" --appid "$appid" --port 0 --port-file "$work/$name.port" \
    --base-url http://videos.example.org >"$work/$name.out" 2>&1 &
  echo $! >"$work/$name.pid"
  for _ in $(seq 200); do [ -s "$work/$name.port" ] && return 0; sleep 0.05; done
  cat "$work/$name.out" >&2
  fail "service $name did not start"
}

# get NAME PATH: the status on the first line, then the body.
get() {
  local code
  code=$(curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' --max-time 30 \
    "http://127.0.0.1:$(cat "$work/$1.port")$2") || code=000
  echo "$code"
  cat "$work/body"
}
search() { get "$1" "/VideoSearchService/V1/videoSearch?appid=$appid&$2"; }

# The standby has replayed everything the primary has written so far.
replayed() {
  local lsn
  lsn=$(sql "$primary" "SELECT pg_current_wal_lsn()")
  for _ in $(seq 300); do
    [ "$(sql "$standby" "SELECT pg_last_wal_replay_lsn() >= '$lsn'")" = t ] && return 0
    sleep 0.1
  done
  fail "the standby did not replay up to $lsn"
}

# A catalogue of N clips all found by "sample" (the fixture has 55).
samples() {
  local dir=$work/samples$1 i
  mkdir -p "$dir"
  for i in $(seq "$1"); do
    echo "clip $i" >"$dir/s$i.avi"
    printf 'Sample %s\tsample other\tavi\ts%s.avi\t\n' "$i" "$i"
  done >"$dir/catalogue.txt"
  echo "$dir"
}
other=$(samples 130)

queries=("query=harbour&results=50" "query=sample&results=50&format=avi" "query=M%fcnchen" "query=zzz")
# same A B: every query answered alike by the two services, with a 200 and a result set.
same() {
  local q a b
  for q in "${queries[@]}"; do
    a=$(search "$1" "$q") b=$(search "$2" "$q")
    [ "${a%%$'\n'*}" = 200 ] && [[ "$a" == *"<ResultSet"* ]] || fail "$1 answered $q with: ${a:0:300}"
    [ "$a" = "$b" ] || fail "$1 and $2 differ on $q:"$'\n'"$a"$'\n---\n'"$b"
  done
}
pause() {
  sql "$standby" "SELECT pg_wal_replay_pause()" >/dev/null
  for _ in $(seq 100); do
    [ "$(sql "$standby" "SELECT pg_get_wal_replay_pause_state()")" = paused ] && return 0
    sleep 0.1
  done
  fail "the standby's replay did not pause"
}
total() { search "$1" "query=sample&results=50" | sed -n 's/.*totalResultsAvailable="\([0-9]*\)".*/\1/p'; }

"$import" --db "$primary" "$fixtures" 2>/dev/null || fail "index into the primary"
gen=$(sql "$primary" "SELECT gen FROM kvs_stats")

echo "[$((SECONDS - T0)) s] index pointed at the standby stops with a clear message and writes nothing"
if "$bin" index --db "$standby" "$other" 2>"$work/index.err"; then fail "index wrote to a standby"; fi
grep -q "is a standby" "$work/index.err" || fail "unclear message: $(cat "$work/index.err")"
[ "$(sql "$primary" "SELECT gen FROM kvs_stats")" = "$gen" ] || fail "the index changed"

echo "[$((SECONDS - T0)) s] the same bytes from the primary's and the standby's service once replayed"
replayed
serve p "$primary"
serve s "$standby"
same p s
clip=/videos/harbour-evening.avi
[ "$(get s "$clip" | md5sum)" = "$(get p "$clip" | md5sum)" ] || fail "clips differ"

echo "[$((SECONDS - T0)) s] never half an index run on the standby"
(
  while [ ! -f "$work/stop" ]; do
    r=$(search s "query=sample&results=50")
    n=$(grep -c '^<Result>$' <<<"$r" || true)
    [[ "$r" == 200$'\n'*'totalResultsAvailable="55"'* || "$r" == 200$'\n'*'totalResultsAvailable="130"'* ]] &&
      [ "$n" = 50 ] && [[ "$r" == *'</ResultSet>' ]] || { echo "$r" >"$work/bad"; exit 1; }
    echo >>"$work/replies"
  done
) &
reader=$!
for run in 1 2 3 4 5 6; do
  if [ $((run % 2)) = 1 ]; then src=$other; else src=$fixtures; fi
  "$import" --db "$primary" "$src" 2>/dev/null || fail "index run $run"
  replayed
done
touch "$work/stop"
wait "$reader" || fail "a search saw half an index run: $(head -c 600 "$work/bad")"
[ "$(wc -l <"$work/replies")" -ge 6 ] || fail "too few searches during the runs"

echo "[$((SECONDS - T0)) s] replay paused: the standby's service keeps its last generation"
before=$(search s "query=sample&results=50")
pause
"$import" --db "$primary" "$other" 2>/dev/null || fail "index while paused"
[ "$(total p)" = 130 ] || fail "the primary's service does not see the run"
[ "$(search s "query=sample&results=50")" = "$before" ] || fail "the paused standby's service changed its answer"
sql "$standby" "SELECT pg_wal_replay_resume()" >/dev/null
replayed
same p s

echo "[$((SECONDS - T0)) s] the standby stopped: a service given both addresses moves to the primary"
serve both "$standby" "$primary"
same both s
# Replay paused and the primary changed: the answers show which server a service is on.
pause
"$import" --db "$primary" "$fixtures" 2>/dev/null || fail "index while paused"
[ "$(total both)" = 130 ] && [ "$(total p)" = 55 ] || fail "the service given both is not on the standby"
# Searches go on while the standby stops: each gets the standby's answer, the primary's, or 503
# with Retry-After; never anything else.
old=$(search s "query=sample&results=50") new=$(search p "query=sample&results=50")
(
  i=0
  while [ ! -f "$work/stopped" ]; do
    i=$((i + 1))
    code=$(curl -s -o "$work/during$i" -D "$work/during$i.h" -w '%{http_code}' --max-time 30 \
      "http://127.0.0.1:$(cat "$work/both.port")/VideoSearchService/V1/videoSearch?appid=$appid&query=sample&results=50") ||
      code=000
    reply="$code"$'\n'"$(cat "$work/during$i")"
    if [ "$code" = 503 ] && grep -qi '^Retry-After: [0-9]' "$work/during$i.h"; then :
    elif [ "$reply" != "$old" ] && [ "$reply" != "$new" ]; then
      echo "${reply:0:600}" >"$work/bad"
      exit 1
    fi
    echo "$code" >>"$work/during"
  done
) &
prober=$!
for _ in $(seq 100); do [ -s "$work/during" ] && break; sleep 0.05; done
"$KVS_PG_SCRIPT" stop "$KVS_PG_STANDBY_DIR"
seen=$(wc -l <"$work/during")
for _ in $(seq 300); do [ "$(wc -l <"$work/during")" -ge $((seen + 3)) ] && break; sleep 0.05; done
touch "$work/stopped"
wait "$prober" || fail "a search while the standby stopped got: $(cat "$work/bad")"
echo "  replies while the standby stopped (count, status):$(sort "$work/during" | uniq -c | tr -s " \n" " ")"
same both p
"$KVS_PG_SCRIPT" start "$KVS_PG_STANDBY_DIR"

echo "[$((SECONDS - T0)) s] the primary stopped: the standby's service answers searches and clips"
"$import" --db "$primary" "$fixtures" 2>/dev/null || fail "index into the primary"
replayed
expected=$(search p "query=harbour&results=50")
"$KVS_PG_SCRIPT" stop "$KVS_PG_DIR"
[ "$(search s "query=harbour&results=50")" = "$expected" ] || fail "the standby's service stopped answering"
[ "$(get s "$clip" | md5sum)" = "$( (echo 200; cat "$fixtures/clips/harbour-evening.avi") | md5sum)" ] ||
  { get s "$clip" | head -c 300; cat "$work/s.out"; fail "the standby's service does not serve the clip"; }
echo "[$((SECONDS - T0)) s] all passed"
