#!/bin/sh
# Installs the Debian packages that building and running need, and with --test those
# that the tests need too (and the page tests' npm packages), with --gtk4 those of the
# GTK 4 + WebKitGTK 6.0 backend; quiet when all are there.
# bubblewrap and xdg-dbus-proxy confine the web engine's web processes at run time.
set -eu

packages="build-essential cmake ninja-build pkg-config
libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
libicu-dev libbrotli-dev brotli libpng-dev libgtest-dev googletest ca-certificates
bubblewrap xdg-dbus-proxy
xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick openssl python3 iproute2
util-linux procps desktop-file-utils dpkg-dev file
librsvg2-bin icnsutils
xclip
libxtst-dev
clang-19 libclang-rt-19-dev"
# Only the test command checks the package as Debian's tools see it, and the code's
# style; the benchmarks compare with Chromium's app mode.
npm_packages=false
for option in "$@"; do
    case $option in
        --test) packages="$packages lintian appstream devscripts man-db clang-format ccache"; npm_packages=true ;;
        --bench) packages="$packages chromium" ;;
        --gtk4) packages="$packages libgtk-4-dev libwebkitgtk-6.0-dev" ;;
        *) echo "usage: $0 [--test] [--bench] [--gtk4]" >&2; exit 2 ;;
    esac
done

missing=""
for p in $packages; do
    # dpkg-query prints "install ok installed" only for fully installed packages.
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    echo "Installation des paquets manquants:$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The page tests' accessibility checker, from npm.
if $npm_packages; then "$(dirname "$0")/npm-deps.sh"; fi
