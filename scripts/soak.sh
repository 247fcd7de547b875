#!/usr/bin/env bash
# The soak: one session of the shipped launcher under Wine on a private Xvfb against the local
# service with the demo catalogue, driven for SOAK_SEARCHES searches (300) with real keys and
# clicks while the service's fault mode changes between them, and stopped and started again.
# Every 10th search brings Preview, Download, Open and a double-click, every 50th Clear cache.
# Prints the samples of the application's resources as a table and draws them as
# BUILD/soak/soak.png. Fails when a step found a fault. Bounded: SOAK_MINUTES (27) for the driver.
#   scripts/soak.sh BUILD_DIR CATALOGUE_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
catalogue=${2:-$build/demo-catalogue}
native=$build/native
win32=$build/win32
searches=${SOAK_SEARCHES:-300}
minutes=${SOAK_MINUTES:-27}
export KVS_WINEPREFIX=${KVS_WINEPREFIX:-$(pwd)/$build/wineprefix}

host=$(sed -n 's/^KVS_SERVICE_HOST:STRING=//p' "$win32/CMakeCache.txt")
port=${host##*:}
out=$build/soak
state=$(mktemp -d "${TMPDIR:-/tmp}/kvs-soak.XXXXXX")
mkdir -p "$out" "$state/control"
trap 'service/testing/kvs-service.sh stop "$state"; rm -rf "$state"' EXIT

# The one place the service is started, at the beginning and after every stop: the port the
# application asks, the run-time fault switch, a 5 MB large reply, a slow reply that takes
# seconds (the fault proxy holds the port and the switch; the service runs behind it). Its
# request log runs on across restarts.
serve() {
  service/testing/kvs-service.sh start "$native/service/kvs-service" "$state" \
    --catalogue "$catalogue" --port "$port" --control \
    --large-bytes 5000000 --slow-ms 60 --slow-piece 256 --log "$state/requests.log" >/dev/null
}
serve || { echo "soak: the service could not start on port $port" >&2; exit 1; }
echo "soak: video-search service at http://127.0.0.1:$port (catalogue $catalogue), $searches searches"

# Search words: the catalogue's plain keywords, the one with most clips first.
awk -F'\t' '!/^#/ && NF > 2 { n = split($2, k, " "); for (i = 1; i <= n; i++) print tolower(k[i]) }' \
  "$catalogue/catalogue.txt" | LC_ALL=C grep -x '[a-z0-9]*' | sort | uniq -c | sort -k1,1nr -k2 |
  awk '{ print $2 }' >"$state/words"

# The driver reads the request log to tell a picture the service served from one never asked.
export KVS_SERVICE_LOG=$state/requests.log
start=$SECONDS
restarts=0
status=0
tests/harness/with-display.sh tests/harness/wine-run.sh "$win32/app/app_soak_driver.exe" \
  "$(pwd)/$win32/bin/KorvaneVideoSearch.exe" "$(cd "$catalogue" && pwd)" \
  "$(pwd)/$win32/app/app_start_recorder.exe" "$state/words" "$state/control" \
  "$(pwd)/$out/samples.csv" "$searches" "$minutes" > >(tee "$out/soak.log") 2>&1 &
driver=$!
# The driver asks here for the service to stop or start ("stop N" / "start N" in request) and
# waits for the same text in done.
last=""
while kill -0 "$driver" 2>/dev/null; do
  req=$(cat "$state/control/request" 2>/dev/null || true)
  if [ -n "$req" ] && [ "$req" != "$last" ]; then
    case $req in
      stop*) service/testing/kvs-service.sh stop "$state" ;;
      start*) if serve; then restarts=$((restarts + 1)); else echo "soak: the service did not start again" >&2; fi ;;
    esac
    printf '%s' "$req" >"$state/control/done.tmp" && mv "$state/control/done.tmp" "$state/control/done"
    last=$req
  fi
  sleep 0.05
done
wait "$driver" || status=$?
echo "soak: the service was stopped and started again $restarts times"
echo "soak: $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"

if [ -s "$out/samples.csv" ]; then
  gnuplot -e "csv='$out/samples.csv'; png='$out/soak.png'" scripts/soak-chart.gp &&
    echo "soak: the samples are drawn in $out/soak.png"
fi
[ $status = 0 ] || echo "soak: FAILED ($status)" >&2
exit $status
