#!/bin/bash
# deb_test.sh BUILD SOURCE IDENTIFIER WORK PROGRAM: makes the Debian package with CPack
# into WORK/deb and checks it as dpkg, apt and a desktop see it: the control fields, the
# dependencies against the program's own libraries, the exact list of files, the program,
# the desktop entry and the icons. The package stays in WORK/deb for package.installed.
set -u
BUILD=$1 SOURCE=$2 IDENTIFIER=$3 WORK=$4 PROGRAM=$5
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

AUTHORS=$(manifest package authors)
DESCRIPTION=$(manifest package description)

# --- making it ------------------------------------------------------------------------

[ -f "$BUILD/CPackConfig.cmake" ] ||
    fail "$BUILD/CPackConfig.cmake is missing: the top CMakeLists.txt does not include packaging/Packaging.cmake"
rm -rf "$WORK/deb"
mkdir -p "$WORK/deb"
if ! timeout 100 cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" > "$WORK/cpack.log" 2>&1; then
    tail -n 30 "$WORK/cpack.log"
    fail "cpack failed (log: $WORK/cpack.log)"
fi
note "cpack done"
made=$(cd "$WORK/deb" && ls -- *.deb 2>/dev/null)
expect_eq "$made" "$DEB_NAME" "cpack made exactly one package, named <package>_<version>_<arch>.deb"
DEB="$WORK/deb/$DEB_NAME"
[ -f "$DEB" ] || fail "no $DEB_NAME"
note "package: $DEB ($(stat -c %s "$DEB") bytes)"

# --- control fields -------------------------------------------------------------------

# Only what the format requires, what dpkg computes and the package record: no Section,
# Priority, Homepage or the like.
expect_eq "$(dpkg-deb -f "$DEB" | sed -n 's/^\([A-Za-z0-9-]*\):.*/\1/p' | sort | tr '\n' ' ')" \
    "Architecture Depends Description Installed-Size Maintainer Package Version " "control field names"
fields=(
    "Package|$PACKAGE"
    "Version|$VERSION"
    "Architecture|$ARCH"
    "Maintainer|$AUTHORS"
    "Description|$DESCRIPTION"
)
for entry in "${fields[@]}"; do
    expect_eq "$(dpkg-deb -f "$DEB" "${entry%%|*}")" "${entry#*|}" "field ${entry%%|*}"
done

# The control archive: no maintainer scripts (dpkg's triggers refresh the icon and
# desktop caches).
expect_eq "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | sort | tr '\n' ' ')" "./ ./control ./md5sums " \
    "control archive members"

# --- files ----------------------------------------------------------------------------

# Every file with its mode and owner, and exactly the folders that lead to them.
expected_listing() {
    local file dir
    {
        echo "drwxr-xr-x root/root ./"
        for file in $(packaged_files "$IDENTIFIER"); do
            dir=$(dirname "$file")
            while [ "$dir" != . ]; do
                echo "drwxr-xr-x root/root ./$dir/"
                dir=$(dirname "$dir")
            done
            case "$file" in
                usr/bin/*) echo "-rwxr-xr-x root/root ./$file" ;;
                *) echo "-rw-r--r-- root/root ./$file" ;;
            esac
        done
    } | sort -u
}
actual_listing() { dpkg-deb -c "$DEB" | awk '{print $1, $2, $6}' | sort -u; }
if diff -u <(expected_listing) <(actual_listing) > "$WORK/listing.diff"; then
    note "ok: the package holds exactly the program, the desktop entry and three icons"
else
    problem "the package's files differ from the expected ones (- expected, + packaged):"
    sed -n '3,$p' "$WORK/listing.diff"
fi

ROOT="$WORK/deb/root"
dpkg-deb -x "$DEB" "$ROOT" || fail "dpkg-deb -x failed"
if (cd "$ROOT" && md5sum --quiet -c <(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./md5sums)) &&
    [ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./md5sums | wc -l)" -eq 5 ]; then
    note "ok: md5sums covers the five files and matches them"
else
    problem "md5sums does not match the packaged files"
fi

# --- the program and its dependencies -------------------------------------------------

packaged_program="$ROOT/usr/bin/kaldo-desktop"
kind=$(file -b "$packaged_program")
case "$kind" in
    ELF*executable*", stripped"*) note "ok: the program is a stripped ELF executable" ;;
    *) problem "the packaged program is: $kind" ;;
esac
# The installed copy is the built program, stripped the way install --strip does it.
strip -o "$WORK/deb/program.stripped" "$PROGRAM" && cmp -s "$WORK/deb/program.stripped" "$packaged_program" &&
    note "ok: the packaged program is the one in the build folder" ||
    problem "the packaged program is not $PROGRAM stripped"
expect_eq "$(readelf -d "$packaged_program" | grep -cE '\((RPATH|RUNPATH)\)')" 0 \
    "no RPATH or RUNPATH into the build tree"

# The web engine runs its web processes through these two programs, which no library
# of the program's pulls in: the one dependency named by hand.
readonly RUNTIME_TOOLS="bubblewrap xdg-dbus-proxy"
grep -q '^set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS "ON")' "$BUILD/CPackConfig.cmake" &&
    [ "$(grep '^set(CPACK_DEBIAN_PACKAGE_DEPENDS' "$BUILD/CPackConfig.cmake")" == \
      'set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")' ] &&
    note "ok: the configuration names only the sandbox's programs, dpkg-shlibdeps computes the rest" ||
    problem "CPackConfig.cmake does not leave the libraries' dependencies to dpkg-shlibdeps"

DEPENDS=$(dpkg-deb -f "$DEB" Depends)
note "Depends: $DEPENDS"
depends_names() { tr ',|' '\n\n' <<< "$DEPENDS" | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u; }
# The packages that own the libraries the program links directly (NEEDED), found through
# the dynamic loader's own resolution and dpkg's file lists (one dpkg -S for all: it reads
# the whole database each time). Debian 12 has merged /usr: dpkg may know a library under
# /lib or /usr/lib.
owners_of_needed() {
    local soname path candidate line found
    local -a sonames=() candidates=()
    local -A path_of=() owner_of=()
    mapfile -t sonames < <(readelf -d "$packaged_program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    while read -r soname path; do
        path_of[$soname]=$path
    done < <(ldd "$packaged_program" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}')
    for soname in "${sonames[@]}"; do
        path=${path_of[$soname]:-}
        [ -n "$path" ] && candidates+=("$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path")
    done
    while IFS= read -r line; do
        owner_of[${line#*: }]=${line%%: *}
    done < <(dpkg -S "${candidates[@]}" 2>/dev/null)
    for soname in "${sonames[@]}"; do
        path=${path_of[$soname]:-}
        [ -n "$path" ] || { echo "UNRESOLVED:$soname"; continue; }
        found=
        for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
            found=${owner_of[$candidate]:-}
            [ -n "$found" ] && break
        done
        # "libc6:amd64" or "libfoo:amd64, libbar:amd64": the first owner, without architecture.
        found=${found%%,*}
        [ -n "$found" ] && echo "${found%%:*}" || echo "UNOWNED:$soname"
    done | sort -u
}
# shellcheck disable=SC2086
if diff -u <({ owners_of_needed; printf '%s\n' $RUNTIME_TOOLS; } | sort -u) <(depends_names) > "$WORK/depends.diff"; then
    note "ok: Depends names exactly the packages of the libraries the program links, and $RUNTIME_TOOLS"
else
    problem "Depends and the program's libraries differ (- owner of a NEEDED library, + in Depends):"
    sed -n '3,$p' "$WORK/depends.diff"
fi
for package in libwebkit2gtk-4.1-0 libcurl4; do
    if grep -qE "(^|, )$package \(>= [^)]+\)" <<< "$DEPENDS"; then
        note "ok: Depends has $package with a minimum version"
    else
        problem "Depends has no versioned $package"
    fi
done

# --- desktop entry --------------------------------------------------------------------

entry="$ROOT/usr/share/applications/$IDENTIFIER.desktop"
validate_out=$(desktop-file-validate "$entry" 2>&1)
validate_status=$?
[ -n "$validate_out" ] && note "desktop-file-validate says: $validate_out" ||
    note "desktop-file-validate printed nothing"
if [ "$validate_status" -ne 0 ] || grep -qE ': (error|warning):' <<< "$validate_out"; then
    problem "desktop-file-validate refuses the entry (status $validate_status)"
else
    note "ok: desktop-file-validate accepts the entry"
fi
# Exactly these keys: no Categories, Comment or GenericName. The class is the one the
# program's windows carry (checked on the running program by package.installed).
expected_entry() {
    printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=$PRODUCT" "Exec=kaldo-desktop" \
        "Icon=$IDENTIFIER" "Terminal=false" "StartupWMClass=$IDENTIFIER" | sort
}
if diff -u <(expected_entry) <(grep -v '^[[:space:]]*\(#\|$\)' "$entry" | sort) > "$WORK/entry.diff"; then
    note "ok: the desktop entry has exactly the expected keys"
else
    problem "the desktop entry differs (- expected, + packaged):"
    sed -n '3,$p' "$WORK/entry.diff"
fi
expect_eq "$(head -n 1 "$entry")" "[Desktop Entry]" "the entry starts with its group"

# --- icons ----------------------------------------------------------------------------

icons=(
    "32x32|32x32.png"
    "128x128|128x128.png"
    "256x256|128x128@2x.png"
)
for entry in "${icons[@]}"; do
    size=${entry%%|*} source_icon="$SOURCE/manifest/icons/${entry#*|}"
    icon="$ROOT/usr/share/icons/hicolor/$size/apps/$IDENTIFIER.png"
    expect_eq "$(identify -format '%m %wx%h' "$icon" 2>&1)" "PNG $size" "icon in hicolor/$size is a PNG of that size"
    cmp -s "$source_icon" "$icon" && note "ok: hicolor/$size is ${entry#*|}" ||
        problem "hicolor/$size is not ${entry#*|}"
done

finish
