#!/usr/bin/env bash
# The top-level Makefile as a newcomer meets it, on a stand-in project whose configure fails
# until the set-up step has run: plain `make` runs the set-up step first, and a tree whose
# configure failed is configured again by the next make instead of failing for good.
set -uo pipefail
# Run from inside make (make test-native): the inner makes start afresh.
unset MAKEFLAGS MFLAGS MAKELEVEL
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
logged() { "$@" >>"$work/make.out" 2>&1; }

# A project of the same shape: set-up makes a file that configuring needs.
make_project() {
  local dir="$1"
  mkdir -p "$dir/scripts" "$dir/cmake"
  cp "$root/Makefile" "$dir/"
  cat > "$dir/scripts/setup.sh" <<'SETUP'
cd "$(dirname "$0")/.." && echo run >> setup.log && touch prepared
SETUP
  : > "$dir/cmake/mingw-i686.cmake"
  cat > "$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(standin NONE)
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/prepared)
  message(FATAL_ERROR "not prepared: run scripts/setup.sh")
endif()
add_custom_target(built ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/built)
CMAKE
}

# A fresh checkout: plain make prepares, configures and builds both trees.
make_project "$work/fresh"
check "make in a fresh checkout succeeds" logged make -C "$work/fresh" JOBS=1
check "make ran the set-up step once" test "$(cat "$work/fresh/setup.log" 2>/dev/null)" = run
check "both trees were built" test -f "$work/fresh/build/native/built" -a -f "$work/fresh/build/win32/built"

# A tree whose configure failed before the set-up step had run.
make_project "$work/retry"
check "configuring without set-up fails" bash -c "! make -C '$work/retry' native JOBS=1 >>'$work/make.out' 2>&1"
check "the failed configure left its cache" test -f "$work/retry/build/native/CMakeCache.txt"
bash "$work/retry/scripts/setup.sh"
check "the next make configures again and builds" logged make -C "$work/retry" native JOBS=1
check "the tree was built" test -f "$work/retry/build/native/built"

if [ "$failures" -gt 0 ]; then
  cat "$work/make.out"
  exit 1
fi
