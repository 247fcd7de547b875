#!/usr/bin/env bash
# small-disk.sh KIB -- COMMAND...: runs COMMAND with a small disk of its own, a tmpfs of KIB
# kibibytes mounted on a fresh folder that COMMAND learns as KVS_SMALL_DISK (a Unix path; Wine
# reaches it through its Z: drive). Mounting needs root: without it KVS_SMALL_DISK stays unset
# and the tests that need the disk say they were skipped.
set -u
size=$1; shift
[ "${1:-}" = -- ] && shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/kvs-small-disk.XXXXXX")
if mount -t tmpfs -o "size=${size}k,mode=0777" kvs-small-disk "$dir" 2>/dev/null; then
  export KVS_SMALL_DISK=$dir
  trap 'umount "$dir" 2>/dev/null || umount -l "$dir"; rmdir "$dir"' EXIT
else
  unset KVS_SMALL_DISK
  trap 'rmdir "$dir"' EXIT
fi
"$@"
