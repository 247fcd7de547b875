#!/usr/bin/env bash
# Builds the Debian package of the library server with Debian's own tools (dpkg-shlibdeps,
# dpkg-deb): the binary, the systemd unit, the settings file (a conffile), the docs.
#
#   build-deb.sh BIN OUTDIR      prints the package's path
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BIN OUTDIR" >&2; exit 2; }
bin=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
name=kvs-service
version=$(dpkg-parsechangelog -l "$here/changelog" -S Version)
arch=$(dpkg --print-architecture)

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/src/debian/$name
umask 022

install -D -m 0755 "$bin" "$root/usr/bin/$name"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/$name"
install -D -m 0644 "$here/kvs-service.service" "$root/lib/systemd/system/$name.service"
install -D -m 0644 "$here/kvs-service.conf" "$root/etc/$name/$name.conf"
doc=$root/usr/share/doc/$name
install -D -m 0644 "$here/copyright" "$doc/copyright"
install -D -m 0644 "$here/../README.md" "$doc/README.md"
gzip -9n -c "$here/changelog" >"$doc/changelog.gz"
mkdir -p "$root/usr/share/man/man8"
gzip -9n -c "$here/kvs-service.8" >"$root/usr/share/man/man8/$name.8.gz"

# The libraries' packages as Debian's own tool works them out from the binary.
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O "debian/$name/usr/bin/$name" 2> >(grep -v "should already be installed" >&2) \
         | sed -n "s/^shlibs:Depends=//p")

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: Korvane Video Search developers <kvs@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $shlibs, adduser
Section: video
Priority: optional
Description: video library server for Korvane Video Search
 Indexes folders of videos (avi, FLV, MPEG, ASF/WMV, QuickTime/MP4,
 RealMedia: titles, sizes, durations, thumbnails) and answers the desktop
 application's searches, clips and thumbnails over HTTP, with a search
 homepage for web browsers. It follows its folders through the kernel's file
 notices, so new videos are found within seconds, and rescans them daily.
 .
 Runs as the systemd unit kvs-service under a user of its own, with the
 settings in /etc/kvs-service/kvs-service.conf.
CONTROL
echo "/etc/$name/$name.conf" >"$root/DEBIAN/conffiles"
install -m 0755 "$here/postinst" "$here/postrm" "$root/DEBIAN/"
(cd "$root" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' | sort -z \
   | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"

deb=$out/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
