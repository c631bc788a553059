#!/bin/sh
# Installs what is missing, builds KALDO Desktop and starts it.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the program and what it needs: the tests and benchmarks are the test command's.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target kaldo-desktop
exec build/kaldo-desktop
