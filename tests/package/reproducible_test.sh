#!/bin/bash
# reproducible_test.sh BUILD SOURCE WORK: builds the package again from the same sources
# with packaging/build-deb.sh in a new folder, later and elsewhere, and requires the same
# bytes as WORK/deb/<package>.deb (package.deb's, from the build folder BUILD). A build
# folder that compiles through a launcher that may change what the compiler is handed
# (any but ccache, or ccache with a base_dir, which rewrites the source paths) is not
# comparable: then both packages come from new folders.
set -u
BUILD=$1 SOURCE=$2 WORK=$3
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

FIRST="$WORK/deb/$DEB_NAME"
[ -f "$FIRST" ] || fail "no $FIRST (package.deb makes it)"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
# The settings that reach the package, as the build folder has them.
settings=()
for name in CMAKE_BUILD_TYPE KALDO_BACKEND KALDO_BASE_DOMAIN KALDO_CA_BUNDLE KALDO_MAINTAINER KALDO_SCREENSHOT_URL KALDO_HARDENING; do
    settings+=("-D$name=$(cache_value "$name")")
done

build_package() {  # build_package FOLDER: the package built from nothing in FOLDER/build
    local folder=$1 started
    rm -rf "$folder"
    mkdir -p "$folder/out"
    started=$(now_us)
    if ! env -u SOURCE_DATE_EPOCH CCACHE_DISABLE=1 timeout 1500 \
        "$SOURCE/packaging/build-deb.sh" "$folder/build" "$folder/out" "${settings[@]}" > "$folder/build.log" 2>&1; then
        tail -n 30 "$folder/build.log"
        fail "packaging/build-deb.sh failed in $folder (log: $folder/build.log)"
    fi
    note "built $folder/out/$DEB_NAME in $(( ($(now_us) - started) / 1000000 )) s"
}

# launcher_rewrites: whether the build folder's launchers may hand the compiler other
# arguments than CMake wrote.
launcher_rewrites() {
    local launcher
    for launcher in "$(cache_value CMAKE_CXX_COMPILER_LAUNCHER)" "$(cache_value CMAKE_C_COMPILER_LAUNCHER)"; do
        [ -z "$launcher" ] && continue
        [ "$(basename "$launcher")" == ccache ] || return 0
        [ -z "$("$launcher" -k base_dir 2> /dev/null)" ] || return 0
    done
    return 1
}

if launcher_rewrites; then
    note "$BUILD compiles through $(cache_value CMAKE_CXX_COMPILER_LAUNCHER): building the first package anew too"
    build_package "$WORK/reproducible-first"
    FIRST="$WORK/reproducible-first/out/$DEB_NAME"
fi
build_package "$WORK/reproducible"
SECOND="$WORK/reproducible/out/$DEB_NAME"

first_hash=$(sha256sum < "$FIRST" | cut -d' ' -f1)
second_hash=$(sha256sum < "$SECOND" | cut -d' ' -f1)
note "sha256 $first_hash  $FIRST"
note "sha256 $second_hash  $SECOND"
if [ "$first_hash" == "$second_hash" ]; then
    note "ok: the two builds gave the same bytes"
else
    problem "the two builds differ; where:"
    diff <(dpkg-deb -I "$FIRST"; dpkg-deb -c "$FIRST") <(dpkg-deb -I "$SECOND"; dpkg-deb -c "$SECOND") | head -n 20
    for deb in "$FIRST" "$SECOND"; do dpkg-deb -x "$deb" "$deb.root"; done
    diff -r "$FIRST.root" "$SECOND.root" | head -n 20
fi
rm -rf "$WORK/reproducible-first/build" "$WORK/reproducible/build"
finish
