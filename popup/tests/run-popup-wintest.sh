#!/usr/bin/env bash
# Runs the preview tests under Wine. No window manager runs on the test display, and Wine waits
# up to two seconds for one each time a managed window goes away; with the test program's
# windows unmanaged (set for that program alone) each preview takes a fraction of a second.
harness="$(cd "$(dirname "$0")/../../tests/harness" && pwd)"
"$harness/wine-run.sh" reg add 'HKCU\Software\Wine\AppDefaults\popup_wintest.exe\X11 Driver' \
  /v Managed /d N /f >/dev/null 2>&1
exec "$harness/wine-run.sh" "$@"
