#!/usr/bin/env bash
# Builds one benchmark program, configuring the build folder first when it has never been configured, and
# prints the build folder's absolute path.
#
#   bench/build-target.sh BUILD_DIR TARGET
set -uo pipefail
cd "$(dirname "$0")/.."
build_arg=$1 target=$2
fail() { printf 'bench: %s\n' "$*" >&2; exit 1; }

if [[ ! -f "$build_arg/CMakeCache.txt" ]]; then
  tools/setup.sh >&2 || fail "tools/setup.sh failed"
  cmake -S . -B "$build_arg" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "cmake could not configure $build_arg"
fi
build=$(realpath "$build_arg")
cmake --build "$build" -j "$(nproc)" --target "$target" >/dev/null || fail "$target does not build"
printf '%s\n' "$build"
