# Sourced by the harness: the project's own Wine prefix inside build/, made on demand.
# KVS_WINEPREFIX overrides the place (a developer working beside another can keep their own).
_kvs_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${KVS_WINEPREFIX:-$_kvs_root/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko: a prefix is made without fetching anything.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
kvs_wine_prefix() {
  [ -f "$WINEPREFIX/.kvs-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kvs-ready" ]; then
      [ -f "$WINEPREFIX/system.reg" ] || DISPLAY= wineboot -i >/dev/null 2>&1
      # A crashing test program ends at once instead of waiting in Wine's crash dialog.
      DISPLAY= wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kvs-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
