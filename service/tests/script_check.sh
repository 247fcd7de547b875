#!/usr/bin/env bash
# Run by kvs-service.sh: the service answers at the address it exported and logs the request.
# With "proxied" (run with --media-fault http500): the fault proxy answers there, the replies
# name the proxy, its faults reach the clips, and the request log is still the service's.
set -eu
appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-
reply=$(mktemp)
trap 'rm -f "$reply"' EXIT
code=$(curl -s -o "$reply" -w '%{http_code}' "$KVS_SERVICE_URL/VideoSearchService/V1/videoSearch?appid=$appid&query=rain&results=50")
[ "$code" = 200 ] || { echo "status $code"; exit 1; }
[ "$KVS_SERVICE_HOST" = "127.0.0.1:$KVS_SERVICE_PORT" ] || { echo "host $KVS_SERVICE_HOST"; exit 1; }
grep -qx "GET /VideoSearchService/V1/videoSearch?appid=$appid&query=rain&results=50 HTTP/1.1" "$KVS_SERVICE_LOG" \
  || { echo "log:"; cat "$KVS_SERVICE_LOG"; exit 1; }
clip=$(sed -n 's|^<ClickUrl>\(.*\)</ClickUrl>$|\1|p' "$reply")
[ "$clip" = "$KVS_SERVICE_URL/videos/rain-window.mov" ] || { echo "clip address $clip"; exit 1; }
want=200
[ "${1:-}" = proxied ] && want=500
code=$(curl -s -o /dev/null -w '%{http_code}' "$clip")
[ "$code" = $want ] || { echo "clip status $code, not $want"; exit 1; }
echo "service answered at $KVS_SERVICE_URL"
