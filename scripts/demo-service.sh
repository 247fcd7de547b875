# Sourced by the demo scripts after `build`, `videos`, `native` and `win32` are set: indexes the
# demo videos and starts the local service on that index, on the port the application was built
# to ask; stops it when the script ends, and leaves its state folder in `state` and its address
# in `url`.
host=$(sed -n 's/^KVS_SERVICE_HOST:STRING=//p' "$win32/CMakeCache.txt")
port=${host##*:}
state=$(mktemp -d "${TMPDIR:-/tmp}/kvs-demo.XXXXXX")
trap 'service/testing/kvs-service.sh stop "$state"; rm -rf "$state"' EXIT
url=$(service/testing/kvs-service.sh start "$native/service/kvs-service" "$state" \
  --videos "$videos" --port "$port") || {
  echo "demo: the service could not start on port $port (is another demo running?)" >&2
  exit 1
}
sed -n 's/^kvs-service: /demo: index: /p' "$state/index.out"
echo "demo: video-search service at $url (videos in $videos, homepage $url/)"
