#!/bin/sh
# The launcher's last byte is its remembered-language marker: the shipped file ends in 0.
# A PE file with bytes after its last section still loads.
set -e
last=$(tail -c 1 "$1" | od -An -tu1 | tr -d ' ')
[ "$last" = 0 ] || printf '\000' >> "$1"
