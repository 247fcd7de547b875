#!/usr/bin/env bash
# The README pictures, headless: the local service with the demo videos, the shipped launcher
# under Wine on a private Xvfb, the demo drivers clicking through it, and each window cut out of
# the screen by its own rectangle; then the service's homepage in headless chromium (the diagram
# of the programs is `make diagram`). Writes into OUT_DIR (default docs/pictures):
#   language-dialog.png, language-dialog-de.png  the launcher's dialog (English and German locale)
#   main-window-en.png, main-window-de.png        the search window with rows, both builds
#   preview.png                                   the thumbnail preview of a row
#   homepage.png                                  the service's homepage in a browser, a search
#                                                 with hits and thumbnails
#   scripts/screenshots.sh BUILD_DIR VIDEOS_DIR [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
videos=${2:-$build/demo-videos}
out=$(realpath -m "${3:-docs/pictures}")
native=$build/native
win32=$build/win32

# A prefix of its own whose windows live on Wine's own desktop, as big as the screen: there Wine
# draws every frame and caption itself (with no window manager on the Xvfb nobody else would),
# and desktop coordinates are screen coordinates. The caption buttons need Wine's Marlett font,
# taken from Debian's fonts-wine package into this prefix only (the tests' prefix keeps its
# fonts).
export KVS_WINEPREFIX=$(pwd)/$build/wineprefix-shots
source tests/harness/wine-env.sh
kvs_wine_prefix
if [ ! -f "$WINEPREFIX/.kvs-shots-ready" ]; then
  fonts=$build/third_party/fonts-wine
  if [ ! -f "$fonts/marlett.ttf" ]; then
    rm -rf "$fonts/dl"
    mkdir -p "$fonts/dl"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    if ( cd "$fonts/dl" && { apt-get download -qq fonts-wine 2>/dev/null ||
           { $SUDO apt-get update -qq && apt-get download -qq fonts-wine; }; } ) &&
       dpkg-deb --fsys-tarfile "$fonts"/dl/fonts-wine_*.deb |
         tar -xO ./usr/share/wine/fonts/marlett.ttf >"$fonts/dl/marlett.ttf" &&
       [ -s "$fonts/dl/marlett.ttf" ]; then
      mv "$fonts/dl/marlett.ttf" "$fonts/marlett.ttf"
    else
      echo "screenshots: no Marlett font from fonts-wine; caption buttons will show letters" >&2
    fi
    rm -rf "$fonts/dl"
  fi
  [ ! -f "$fonts/marlett.ttf" ] || cp "$fonts/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf"
  DISPLAY= wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
  DISPLAY= wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1280x1024 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.kvs-shots-ready"
fi

source scripts/demo-service.sh

mkdir -p "$out" "$build/shots"
tests/harness/with-display.sh bash -c '
  set -euo pipefail
  win32=$1 build=$2 out=$3
  launcher=$win32/launcher/launcher_demo_driver.exe
  app=$win32/app/app_demo_driver.exe
  # shoot NAME DRIVER ARGS...: the rectangle the driver prints, cut out of the screen as NAME.png.
  shoot() {
    local name=$1 x y w h
    shift
    read -r x y w h < <(wine "$@") && [ -n "$h" ] || return 1
    import -window root -crop "${w}x${h}+${x}+${y}" +repage -strip "$out/$name.png"
    echo "screenshots: $name.png ($w x $h)"
  }
  # run_launcher LOCALE LANGUAGE WORDS DIALOG_PICTURE WINDOW_PICTURE [PREVIEW_ROW PREVIEW_PICTURE]:
  # a fresh copy of the launcher started in LOCALE, its dialog shot, LANGUAGE chosen, WORDS
  # searched, the window shot, and a preview shot when asked.
  run_launcher() {
    cp "$win32/bin/KorvaneVideoSearch.exe" "$build/shots/KorvaneVideoSearch.exe"
    LANG=$1 LC_ALL=$1 wine "$build/shots/KorvaneVideoSearch.exe" &
    local pid=$!
    if shoot "$4" "$launcher" dialog && wine "$launcher" "$2" &&
       wine "$app" search "$3" >/dev/null && shoot "$5" "$app" window &&
       { [ $# -lt 7 ] || shoot "$7" "$app" preview "$6"; }; then
      wine "$app" close
      wait $pid
    else
      import -window root "$build/shots/failed.png"
      echo "screenshots: the run in $1 failed; the screen is in $build/shots/failed.png" >&2
      kill $pid
      return 1
    fi
  }
  run_launcher en_US.UTF-8 english colour language-dialog main-window-en 0 preview
  run_launcher de_DE.UTF-8 german farbbalken language-dialog-de main-window-de
' shots "$win32" "$build" "$out"

# The homepage as a user meets it after a search: the hits with their thumbnails under the form.
scripts/screenshot-homepage.sh "$url/?q=colour" "$out/homepage.png"
# A browser's smooth text needs few colours once dithering is off: a fifth of the bytes.
convert "$out/homepage.png" +dither -colors 128 -strip "$out/homepage.png"
echo "screenshots: homepage.png"
