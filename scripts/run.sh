#!/bin/sh
# Installs what is missing, builds KALDO Desktop and starts it.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ ! -x build/kaldo-desktop ]; then
    echo "build/kaldo-desktop n'est pas encore construit : seules les bibliothèques existent." >&2
    exit 0
fi
exec build/kaldo-desktop
