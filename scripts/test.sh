#!/bin/sh
# Installs what is missing, builds with warnings as errors, and runs every test.
# KALDO_SANITIZE=1 builds and runs the same suite under ASan + UBSan in build-asan/.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
build=build
flags=""
if [ "${KALDO_SANITIZE:-0}" = 1 ]; then
    build=build-asan
    flags="-DKALDO_SANITIZE=ON"
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_WERROR=ON $flags >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${KALDO_CTEST_ARGS:-}

# Bounded fuzzing of everything that reads outside input (clang-19, its own build).
if [ "${KALDO_SANITIZE:-0}" != 1 ]; then
    tests/fuzz/run.sh "${KALDO_FUZZ_SECONDS:-20}"
fi
