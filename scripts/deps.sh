#!/bin/sh
# deps.sh [--test] [--gtk4] [--bench] [--package]: installs the Debian packages that
# building and running KALDO Desktop need, and only those; each option adds its own set.
# Quiet when all are there.
#   --test     the tools the tests run (Xvfb, X input, screenshots, the sanitizers' and
#              fuzzers' clang, Debian's package checkers, GoogleTest, the style checker,
#              a session bus with the accessibility bus and pyatspi to read it)
#              and the page tests' npm packages
#   --gtk4     the GTK 4 + WebKitGTK 6.0 backend
#   --bench    the benchmarks: the tests' tools (they measure the tests' programs in the
#              tests' sandbox) and Chromium, which they compare with
#   --package  what the Debian package's build needs besides the program's (dpkg-dev, file)
set -eu

# bubblewrap and xdg-dbus-proxy confine the web engine's web processes at run time.
packages="build-essential cmake ninja-build pkg-config
libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
libicu-dev libbrotli-dev libpng-dev ca-certificates
bubblewrap xdg-dbus-proxy"
test_packages="libgtest-dev googletest git
xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick xclip libxtst-dev
openssl python3 python3-pyatspi at-spi2-core dbus-daemon iproute2 util-linux procps brotli tinyproxy
clang-19 libclang-rt-19-dev
desktop-file-utils dpkg-dev file librsvg2-bin icnsutils lintian appstream devscripts man-db
clang-format shellcheck clang-tidy-19 ccache"
npm_packages=false
for option in "$@"; do
    case $option in
        --test) packages="$packages $test_packages"; npm_packages=true ;;
        --bench) packages="$packages $test_packages chromium"; npm_packages=true ;;
        --gtk4) packages="$packages libgtk-4-dev libwebkitgtk-6.0-dev" ;;
        --package) packages="$packages dpkg-dev file" ;;
        *) echo "usage : $0 [--test] [--gtk4] [--bench] [--package]" >&2; exit 2 ;;
    esac
done

missing=""
for p in $packages; do
    # dpkg-query prints "install ok installed" only for fully installed packages.
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
        case " $missing " in *" $p "*) ;; *) missing="$missing $p" ;; esac
    fi
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    echo "Installation des paquets manquants :$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The page tests' accessibility checker, from npm.
if $npm_packages; then "$(dirname "$0")/npm-deps.sh"; fi
