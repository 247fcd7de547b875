#!/usr/bin/env bash
# The Debian package as an administrator gets it: built, checked by lintian (no error) and
# systemd-analyze (the unit, every line understood), unpacked into a scratch root, and the
# installed binary run from there with the shipped settings file (its folder and index pointed
# at a small library) until a search finds a video; SIGTERM ends it with 0.
#
#   deb_test.sh BIN       exits 77 (skipped) without dpkg
set -euo pipefail
bin=$1
src=$(cd "$(dirname "$0")/.." && pwd)
command -v dpkg-deb >/dev/null || { echo "SKIP: no dpkg-deb"; exit 77; }
command -v lintian >/dev/null || bash "$src/../scripts/setup.sh" >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvs-deb-XXXXXX")
pid=""
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$src/packaging/build-deb.sh" "$bin" "$tmp/out")
lintian --fail-on error "$deb" || fail "lintian found errors"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"
unit=$root/lib/systemd/system/kvs-service.service
conf=$root/etc/kvs-service/kvs-service.conf
for f in "$root/usr/bin/kvs-service" "$unit" "$conf" "$root/usr/share/doc/kvs-service/copyright"; do
  [ -f "$f" ] || fail "the package holds no ${f#"$root"}"
done
grep -qx /etc/kvs-service/kvs-service.conf "$tmp/control/conffiles" || fail "the settings file is no conffile"
grep -q '^ExecStart=/usr/bin/kvs-service run --config /etc/kvs-service/kvs-service.conf$' "$unit" \
  || fail "the unit does not run the installed binary with the settings file"

# systemd-analyze reports a line it does not understand and still exits 0: any output fails.
# The unit is checked where its binary lies in the scratch root.
mkdir "$tmp/unit"
sed "s|/usr/bin/kvs-service|$root/usr/bin/kvs-service|" "$unit" >"$tmp/unit/kvs-service.service"
out=$(systemd-analyze verify "$tmp/unit/kvs-service.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"

# The installed binary, with the shipped settings pointed at a small library.
mkdir "$tmp/videos"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 -t 1 -c:v mpeg1video -f mpeg \
  "$tmp/videos/harbour_at_night.mpg"
sed -e "s|^folder = .*|folder = $tmp/videos|" -e "s|^index = .*|index = $tmp/index.db|" "$conf" >"$tmp/test.conf"
"$root/usr/bin/kvs-service" run --config "$tmp/test.conf" --port 0 --port-file "$tmp/port" \
  >"$tmp/service.out" 2>&1 &
pid=$!
appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-
found=""
for _ in $(seq 1 300); do
  if [ -s "$tmp/port" ]; then
    found=$(curl -s --max-time 10 "http://127.0.0.1:$(cat "$tmp/port")/VideoSearchService/V1/videoSearch?appid=$appid&query=harbour+night" || true)
    [[ $found == *'<Title>Harbour at night</Title>'* ]] && break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ $found == *'<Title>Harbour at night</Title>'* ]] || { cat "$tmp/service.out" >&2; fail "no search found the video"; }
kill -TERM "$pid"
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 15 s after SIGTERM"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" = 0 ] || { cat "$tmp/service.out" >&2; fail "exit code $rc after SIGTERM"; }
echo "ok: $(basename "$deb")"
