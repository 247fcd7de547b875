#!/usr/bin/env bash
# Fails when a Windows binary imports anything but Windows' own DLLs
# (a MinGW runtime DLL would be missing on the user's machine and in the work folder).
set -euo pipefail
allowed='^(kernel32|user32|gdi32|shell32|comctl32|comdlg32|ole32|oleaut32|wininet|urlmon|advapi32|msvcrt|shlwapi|version|ws2_32|riched20|msftedit)\.dll$'
dlls=$(i686-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || { echo "no import table read from $1"; exit 1; }
bad=$(echo "$dlls" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then echo "$1 imports non-system DLLs: $bad"; exit 1; fi
echo "$(basename "$1"): $(echo $dlls)"
