# shellcheck shell=bash
# lib.sh: what both package tests need. Expects SOURCE (the source tree) to be set.
# shellcheck disable=SC2034  # PRODUCT, DEB_NAME are for the scripts that source this

PROBLEMS=0
T0_US=${EPOCHREALTIME/./}

now_us() { echo "${EPOCHREALTIME/./}"; }

note() {
    local ms=$(( ($(now_us) - T0_US) / 1000 ))
    printf '[%3d.%03ds] %s\n' $((ms / 1000)) $((ms % 1000)) "$*"
}

# A check after which the others still tell something.
problem() {
    PROBLEMS=$((PROBLEMS + 1))
    note "PROBLEM: $*"
}

# A check after which the test cannot go on.
fail() {
    note "FAIL: $*"
    exit 1
}

expect_eq() {  # expect_eq ACTUAL EXPECTED WHAT
    if [ "$1" == "$2" ]; then note "ok: $3"; else problem "$3: got «$1», expected «$2»"; fi
}

finish() {
    if [ "$PROBLEMS" -gt 0 ]; then
        note "$PROBLEMS problem(s)"
        exit 1
    fi
    note "PASS"
    exit 0
}

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds.
wait_until() {
    local deadline=$(( $(now_us) + $1 * 1000000 ))
    shift
    until "$@"; do
        (( $(now_us) < deadline )) || return 1
        sleep 0.1
    done
}

# manifest KEY...: a value of the application manifest, read independently of the build.
manifest() {
    /usr/bin/python3 -c '
import functools, json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    print(functools.reduce(lambda value, key: value[key], sys.argv[2:], json.load(f)))' \
        "$SOURCE/manifest/manifest.json" "$@" || fail "cannot read $* from the manifest"
}

PRODUCT=$(manifest product_name)
VERSION=$(manifest version)
PACKAGE=$(manifest package package_name)
ARCH=$(dpkg --print-architecture) || fail "dpkg --print-architecture failed"
[ -n "$PRODUCT" ] && [ -n "$VERSION" ] && [ -n "$PACKAGE" ] || fail "the manifest lacks a name or version"
DEB_NAME="${PACKAGE}_${VERSION}_${ARCH}.deb"

# The files the package installs, relative to /, for an identifier.
packaged_files() {
    printf '%s\n' usr/bin/kaldo-desktop "usr/share/applications/$1.desktop" \
        "usr/share/metainfo/$1.metainfo.xml" \
        "usr/share/icons/hicolor/32x32/apps/$1.png" \
        "usr/share/icons/hicolor/128x128/apps/$1.png" \
        "usr/share/icons/hicolor/256x256/apps/$1.png" \
        usr/share/man/man1/kaldo-desktop.1.gz \
        "usr/share/doc/$PACKAGE/changelog.gz" "usr/share/doc/$PACKAGE/copyright" \
        "usr/share/lintian/overrides/$PACKAGE"
}
