#!/bin/sh
# Installs what is missing, builds with warnings as errors, and runs every test; then
# builds on the GTK 4 backend (build-gtk4/) and runs its unit and GUI tests and the user's
# flows there; then builds the tests again under ASan + UBSan (build-asan/) and runs the
# unit and GUI tests there with the flows that feed the parsers, and fuzzes what reads
# outside input for a bounded time.
#   KALDO_FRESH=0          skips the README's commands in a fresh clone
#   KALDO_GTK4=0           skips the GTK 4 pass
#   KALDO_SANITIZE=0       skips the sanitized pass
#   KALDO_FUZZ_SECONDS=N   seconds per fuzz target (default: what is left of an hour, from 5
#                          to 60; 0 skips fuzzing)
set -eu
cd "$(dirname "$0")/.."
# Where the time goes, in the log: CI may get a machine with two cores.
started=$(date +%s)
mark() { echo "== $1 : $(( $(date +%s) - started )) s depuis le début"; }
./scripts/deps.sh --test --gtk4
mark "paquets installés"

# One compiler cache for the builds here: the GTK 4 build then compiles only what differs
# from the first, its backend and what includes it. No base_dir: the compiler gets the
# arguments CMake wrote, so that the objects are those of a build without the cache (the
# package's reproducibility test compares with one). The prefix maps name the build
# folder, but every build maps it to the same "build": left out of the key, they no
# longer make each folder's objects its own.
export CCACHE_DIR="${CCACHE_DIR:-$PWD/build-ccache}" CCACHE_NOHASHDIR=true CCACHE_IGNOREOPTIONS='-ffile-prefix-map=*'
unset CCACHE_BASEDIR

jobs=$(nproc 2>/dev/null || echo 2)
configure() {  # configure BUILD_DIR [CMAKE_ARGS...]
    dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_WERROR=ON \
        -DKALDO_BUILD_TESTS=ON -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}

# The benchmarks too, so that their programs keep building; they are run by hand.
configure build -DKALDO_BUILD_BENCH=ON
cmake --build build -j "$jobs"
mark "construction GTK 3 faite"
# shellcheck disable=SC2086
ctest --test-dir build --output-on-failure -j "$jobs" -LE fresh ${KALDO_CTEST_ARGS:-}
mark "tests GTK 3 passés"
# The README's commands in a fresh clone: alone, as its builds take every core.
if [ "${KALDO_FRESH:-1}" != 0 ]; then
    ctest --test-dir build --output-on-failure -L fresh
    mark "commandes du README passées dans un clone neuf"
fi

# On GTK 4 every test but three: the style's (the same files), the faults flow (faults of
# files and network meet only the core, and it takes longer than the rest together) and
# the package's second build (the GTK 3 pass checks that it gives the same bytes). This
# pass and the sanitized one run each unit test program's cases in one process: the GTK 3
# pass has already run each case alone.
if [ "${KALDO_GTK4:-1}" != 0 ]; then
    configure build-gtk4 -DKALDO_BACKEND=gtk4 -DKALDO_TESTS_BY_PROGRAM=ON
    cmake --build build-gtk4 -j "$jobs"
    mark "construction GTK 4 faite"
    # shellcheck disable=SC2086
    ctest --test-dir build-gtk4 --output-on-failure -j "$jobs" -LE 'style|fresh' \
        -E '^(e2e[.]faults|package[.]reproducible)$' ${KALDO_CTEST_ARGS:-}
    mark "tests GTK 4 passés"
fi

if [ "${KALDO_SANITIZE:-1}" != 0 ]; then
    configure build-asan -DKALDO_SANITIZE=ON -DKALDO_TESTS_BY_PROGRAM=ON
    cmake --build build-asan -j "$jobs" --target kaldo_test_programs
    mark "construction sous les sanitizers faite"
    # shellcheck disable=SC2086
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'package|style|fresh' ${KALDO_CTEST_ARGS:-}
    mark "tests sous les sanitizers passés"
fi

# Fuzzing gets what is left of an hour, the time the command keeps to on a machine of two
# cores (some 4 min go to building the targets): from 5 s to 60 s for each of the five.
fuzz_seconds=${KALDO_FUZZ_SECONDS:-}
if [ -z "$fuzz_seconds" ]; then
    fuzz_seconds=$(( (3600 - 240 - ($(date +%s) - started)) / 5 ))
    [ "$fuzz_seconds" -le 60 ] || fuzz_seconds=60
    [ "$fuzz_seconds" -ge 5 ] || fuzz_seconds=5
fi
if [ "$fuzz_seconds" -gt 0 ]; then
    tests/fuzz/run.sh "$fuzz_seconds"
    mark "fuzzing fait"
fi
