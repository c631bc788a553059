#!/bin/sh
# Installs the npm packages that the page tests use, at the versions that
# tests/page/package-lock.json pins (with their checksums); quiet when they are there.
set -eu
cd "$(dirname "$0")/../tests/page"
# npm ci empties node_modules first, so a copy of the lock inside it tells what is there.
if cmp -s package-lock.json node_modules/.installed-lock; then exit 0; fi

if ! command -v npm >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    echo "Installation de npm" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
echo "Installation des paquets npm des tests de la page" >&2
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
cp package-lock.json node_modules/.installed-lock
