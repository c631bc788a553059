#!/bin/sh
# build-deb.sh [BUILD_DIR [OUT_DIR [CMAKE_ARGS...]]]: builds kaldo-desktop and its Debian
# package kaldo-desktop_<version>_<arch>.deb into OUT_DIR (default: BUILD_DIR, itself
# build/). A new BUILD_DIR is configured as a release build without the tests, with
# CMAKE_ARGS (for example -DKALDO_MAINTAINER=..., or -DKALDO_BACKEND=gtk4 for the GTK 4
# backend). The same commit gives the same bytes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$build}
[ $# -gt 2 ] && shift 2 || set --
# The GTK 4 backend's packages, when this build is configured for it or asks for it.
backend=$(sed -n 's/^KALDO_BACKEND:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
for arg in "$@"; do
    case $arg in -DKALDO_BACKEND=* | -DKALDO_BACKEND:*=*) backend=${arg#*=} ;; esac
done
if [ "$backend" = gtk4 ]; then "$root/scripts/deps.sh" --package --gtk4; else "$root/scripts/deps.sh" --package; fi
# An existing build folder keeps its generator and options.
if [ -f "$build/CMakeCache.txt" ]; then
    cmake "$build" "$@" >/dev/null
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_BUILD_TESTS=OFF "$@" >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kaldo-desktop
cpack --config "$build/CPackConfig.cmake" -B "$out"
