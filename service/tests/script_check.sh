#!/usr/bin/env bash
# Run by kvs-service.sh: the service answers at the address it exported and logs the request.
set -eu
code=$(curl -s -o /dev/null -w '%{http_code}' "$KVS_SERVICE_URL/VideoSearchService/V1/videoSearch?appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-&query=rain&results=50")
[ "$code" = 200 ] || { echo "status $code"; exit 1; }
[ "$KVS_SERVICE_HOST" = "127.0.0.1:$KVS_SERVICE_PORT" ] || { echo "host $KVS_SERVICE_HOST"; exit 1; }
grep -qx 'GET /VideoSearchService/V1/videoSearch?appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-&query=rain&results=50 HTTP/1.1' "$KVS_SERVICE_LOG" \
  || { echo "log:"; cat "$KVS_SERVICE_LOG"; exit 1; }
echo "service answered at $KVS_SERVICE_URL"
