#!/usr/bin/env bash
# Installs what building and testing needs on a fresh Debian machine.
# Idempotent and quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  make cmake clang ninja-build pkg-config
  g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32 xvfb xauth xdotool x11-utils imagemagick
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libtinyxml2-dev libcpp-httplib-dev libjpeg-dev
  nasm dpkg-dev python3 gnuplot-nox
  libsqlite3-dev sqlite3 postgresql libpq-dev nftables ffmpeg libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libmicrohttpd-dev
  chromium chromium-driver python3-selenium graphviz fonts-dejavu-core
  libxapian-dev
  lintian
)

missing=()
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# libjpeg-turbo is built from Debian's published source; apt-get source needs a deb-src entry.
need_src=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=1
fi

if [ "$need_i386" = 1 ] || [ "$need_src" = 1 ] || [ "${#missing[@]}" -gt 0 ]; then
  [ "$need_i386" = 1 ] && $SUDO dpkg --add-architecture i386
  if [ "$need_src" = 1 ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' \
        | $SUDO tee /etc/apt/sources.list.d/kvs-deb-src.sources >/dev/null
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/kvs-deb-src.list >/dev/null
    fi
  fi
  $SUDO apt-get update -qq
  [ "${#missing[@]}" -gt 0 ] && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The libjpeg-turbo source tree, fetched once into build/.
if [ ! -d build/third_party/libjpeg-turbo-src ]; then
  mkdir -p build/third_party/dl
  ( cd build/third_party/dl && apt-get source -qq --download-only libjpeg-turbo >/dev/null 2>&1 || apt-get source -qq --download-only libjpeg-turbo )
  ( cd build/third_party/dl && rm -rf extract && mkdir extract && cd extract && dpkg-source -x ../libjpeg-turbo_*.dsc src >/dev/null )
  mv build/third_party/dl/extract/src build/third_party/libjpeg-turbo-src
  rm -rf build/third_party/dl/extract
fi
echo "setup: ok"
