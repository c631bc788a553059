#!/bin/sh
# Installs what is missing, builds with warnings as errors, and runs every test; then
# builds the tests again under ASan + UBSan (build-asan/) and runs all of them but the
# package's and the style's there, and fuzzes what reads outside input for a bounded time.
#   KALDO_SANITIZE=0       skips the sanitized pass
#   KALDO_FUZZ_SECONDS=N   seconds per fuzz target (default 20; 0 skips fuzzing)
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh --test

jobs=$(nproc 2>/dev/null || echo 2)
configure() {  # configure BUILD_DIR [CMAKE_ARGS...]
    dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_WERROR=ON "$@" >/dev/null
}

# The benchmarks too, so that their programs keep building; they are run by hand.
configure build -DKALDO_BUILD_BENCH=ON
cmake --build build -j "$jobs"
# shellcheck disable=SC2086
ctest --test-dir build --output-on-failure -j "$jobs" ${KALDO_CTEST_ARGS:-}

if [ "${KALDO_SANITIZE:-1}" != 0 ]; then
    configure build-asan -DKALDO_SANITIZE=ON
    cmake --build build-asan -j "$jobs" --target kaldo_test_programs
    # shellcheck disable=SC2086
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'package|style' ${KALDO_CTEST_ARGS:-}
fi

if [ "${KALDO_FUZZ_SECONDS:-20}" != 0 ]; then
    tests/fuzz/run.sh "${KALDO_FUZZ_SECONDS:-20}"
fi
