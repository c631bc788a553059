#!/bin/bash
# deb_test.sh BUILD SOURCE IDENTIFIER WORK PROGRAM BACKEND: makes the Debian package with CPack
# into WORK/deb and checks it as dpkg, apt, lintian, a desktop and a software centre see
# it: the control fields, the dependencies against the program's own libraries, the exact
# list of files, the program (no build path in it), the desktop entry, the AppStream data,
# the manual page, the documentation and the icons. The package stays in WORK/deb for
# package.installed and package.reproducible.
set -u
BUILD=$1 SOURCE=$2 IDENTIFIER=$3 WORK=$4 PROGRAM=$5 BACKEND=$6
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

# What the format requires, what dpkg computes, the package record, and the two fields
# that Debian recommends; no Homepage or the like.
expect_eq "$(dpkg-deb -f "$DEB" | sed -n 's/^\([A-Za-z0-9-]*\):.*/\1/p' | sort | tr '\n' ' ')" \
    "Architecture Depends Description Installed-Size Maintainer Package Priority Section Version " \
    "control field names"
fields=(
    "Package|$PACKAGE"
    "Version|$VERSION"
    "Architecture|$ARCH"
    "Section|web"
    "Priority|optional"
)
for entry in "${fields[@]}"; do
    expect_eq "$(dpkg-deb -f "$DEB" "${entry%%|*}")" "${entry#*|}" "field ${entry%%|*}"
done
# The authors with the contact address of the build (KALDO_MAINTAINER).
MAINTAINER=$(dpkg-deb -f "$DEB" Maintainer)
if [[ $MAINTAINER =~ ^"$AUTHORS <"[^\ \<\>@]+@[A-Za-z0-9.-]+">"$ ]]; then
    note "ok: Maintainer is the authors with an address: $MAINTAINER"
else
    problem "Maintainer «$MAINTAINER» is not «$AUTHORS <address>»"
fi
# The synopsis is the manifest's description; the extended description, in French, is
# the committed text (dpkg marks its blank lines with a full stop).
expect_eq "$(dpkg-deb -f "$DEB" Description | head -n 1)" "$DESCRIPTION" "Description's synopsis"
# The GTK 4 package adds, as a paragraph, that screen readers read its pages only on GTK 3.
expected_description=$(cat "$SOURCE/packaging/linux/description.txt")
[ "$BACKEND" == gtk4 ] && expected_description+=$'\n\n'$(cat "$SOURCE/packaging/linux/description-gtk4.txt")
expect_eq "$(dpkg-deb -f "$DEB" Description | sed '1d; s/^ //; s/^\.$//')" \
    "$expected_description" "the extended description is packaging/linux/description.txt (and -gtk4.txt on $BACKEND)"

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
    note "ok: the package holds exactly the program, its desktop, AppStream and manual data, docs and icons"
else
    problem "the package's files differ from the expected ones (- expected, + packaged):"
    sed -n '3,$p' "$WORK/listing.diff"
fi

ROOT="$WORK/deb/root"
dpkg-deb -x "$DEB" "$ROOT" || fail "dpkg-deb -x failed"
if (cd "$ROOT" && md5sum --quiet -c <(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./md5sums)) &&
    [ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./md5sums | wc -l)" -eq "$(packaged_files "$IDENTIFIER" | wc -l)" ]; then
    note "ok: md5sums covers every file and matches them"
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
# The installed copy is the built program, stripped the way Debian strips programs.
strip --remove-section=.comment --remove-section=.note -o "$WORK/deb/program.stripped" "$PROGRAM" && cmp -s "$WORK/deb/program.stripped" "$packaged_program" &&
    note "ok: the packaged program is the one in the build folder" ||
    problem "the packaged program is not $PROGRAM stripped"
expect_eq "$(readelf -d "$packaged_program" | grep -cE '\((RPATH|RUNPATH)\)')" 0 \
    "no RPATH or RUNPATH into the build tree"
# Nothing of where it was built: the same sources elsewhere give the same bytes.
for folder in "$(cd "$BUILD" && pwd -P)" "$(cd "$SOURCE" && pwd -P)"; do
    found=$(strings -a "$packaged_program" | grep -cF "$folder")
    expect_eq "$found" 0 "strings naming $folder in the program"
done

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
    done < <(ldd "$packaged_program" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}
        $1 ~ /^\// && $2 ~ /^\(0x/ {n = split($1, part, "/"); print part[n], $1}')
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
# The toolkit and web engine of the build's backend, each with a minimum version; nothing
# of the other backend's, neither in Depends nor among the libraries the program loads.
case "$BACKEND" in
    gtk3) own="libgtk-3-0 libwebkit2gtk-4.1-0" other="libgtk-4-1 libwebkitgtk-6.0-4 libjavascriptcoregtk-6.0-1"
          other_libraries='lib(gtk-4|webkitgtk-6\.0|javascriptcoregtk-6\.0)\.so' ;;
    gtk4) own="libgtk-4-1 libwebkitgtk-6.0-4" other="libgtk-3-0 libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0"
          other_libraries='lib(gtk-3|gdk-3|webkit2gtk-4\.1|javascriptcoregtk-4\.1)\.so' ;;
    *) fail "unknown backend «$BACKEND»" ;;
esac
for package in $own libcurl4; do
    if grep -qE "(^|, )$package \(>= [^)]+\)" <<< "$DEPENDS"; then
        note "ok: Depends has $package with a minimum version"
    else
        problem "Depends has no versioned $package"
    fi
done
# shellcheck disable=SC2086
expect_eq "$(depends_names | grep -xF -f <(printf '%s\n' $other) | tr '\n' ' ')" "" "packages of the other backend in Depends (none expected)"
loaded=$(ldd "$packaged_program" | awk '{print $1}' | grep -E "^$other_libraries")
expect_eq "$loaded" "" "libraries of the other backend among those the $BACKEND program loads (none expected)"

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
# Exactly these keys: a French comment, the menu categories of an office program that
# handles money (freedesktop's registry has nothing closer to a shop's till), French
# search words. The class is the one the program's windows carry (checked on the running
# program by package.installed).
SUMMARY="Le site KALDO de votre magasin dans sa propre fenêtre"
expected_entry() {
    printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=$PRODUCT" "Comment=$SUMMARY" \
        "Exec=kaldo-desktop" "Icon=$IDENTIFIER" "Terminal=false" "Categories=Office;Finance;" \
        "Keywords=magasin;boutique;caisse;vente;commerce;gestion;" "StartupNotify=true" \
        "StartupWMClass=$IDENTIFIER" | sort
}
if diff -u <(expected_entry) <(grep -v '^[[:space:]]*\(#\|$\)' "$entry" | sort) > "$WORK/entry.diff"; then
    note "ok: the desktop entry has exactly the expected keys"
else
    problem "the desktop entry differs (- expected, + packaged):"
    sed -n '3,$p' "$WORK/entry.diff"
fi
expect_eq "$(head -n 1 "$entry")" "[Desktop Entry]" "the entry starts with its group"

# --- AppStream data ------------------------------------------------------------------

metainfo="$ROOT/usr/share/metainfo/$IDENTIFIER.metainfo.xml"
# --no-net: the screenshot's address is checked for its form only (the build may carry
# the placeholder, and the tests stay off the network).
validate_out=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1)
validate_status=$?
note "appstreamcli validate --pedantic says: $validate_out"
[ "$validate_status" -eq 0 ] && ! grep -qE '^[EWIP]: ' <<< "$validate_out" &&
    note "ok: appstreamcli accepts the AppStream data with no remark" ||
    problem "appstreamcli validate --pedantic refuses or remarks on the AppStream data (status $validate_status)"
# The tree as installed: the data names a desktop entry that is there.
tree_out=$(appstreamcli validate-tree --pedantic --no-net --no-color "$ROOT" 2>&1)
tree_status=$?
note "appstreamcli validate-tree --pedantic says: $tree_out"
[ "$tree_status" -eq 0 ] && ! grep -qE '^[EWIP]: ' <<< "$tree_out" &&
    note "ok: appstreamcli accepts the installed tree" ||
    problem "appstreamcli validate-tree --pedantic refuses or remarks on the installed tree (status $tree_status)"
# What a software centre shows, read back from the XML.
xml_values() {  # xml_values XPATH...: one line per value
    /usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for path in sys.argv[2:]:
    node = root.find(path)
    print("" if node is None else (node.text or "").strip() + "".join(
        " %s=%s" % item for item in sorted(node.attrib.items())))' "$metainfo" "$@"
}
# dpkg-parsechangelog reads a file, not a pipe.
zcat "$ROOT/usr/share/doc/$PACKAGE/changelog.gz" > "$WORK/changelog"
SCREENSHOT="$SOURCE/docs/selection-page.png"
read -r shot_width shot_height < <(identify -format '%w %h\n' "$SCREENSHOT")
expected_metainfo() {
    printf '%s\n' "$IDENTIFIER" "$PRODUCT" "$SUMMARY" "$AUTHORS" "FSFAP" "LicenseRef-proprietary" \
        "$IDENTIFIER.desktop type=desktop-id" "kaldo-desktop" \
        " type=oars-1.1" " date=$(dpkg-parsechangelog -l "$WORK/changelog" -S Date | xargs -I{} date -u -d {} +%F) version=$VERSION"
}
if diff -u <(expected_metainfo) <(xml_values id name summary developer_name metadata_license project_license \
        launchable provides/binary content_rating releases/release) > "$WORK/metainfo.diff"; then
    note "ok: the AppStream data names the program, its entry, licences, rating and the release of the changelog"
else
    problem "the AppStream data differs (- expected, + packaged):"
    sed -n '3,$p' "$WORK/metainfo.diff"
fi
# The screenshot is the committed picture of the selection page, at its own size.
image=$(xml_values "screenshots/screenshot[@type='default']/image")
case "$image" in
    "https://"*"/selection-page.png height=$shot_height type=source width=$shot_width")
        note "ok: the default screenshot is docs/selection-page.png (${shot_width}x$shot_height): $image" ;;
    *) problem "the default screenshot is «$image», not docs/selection-page.png at ${shot_width}x$shot_height" ;;
esac

# --- manual page and documentation ----------------------------------------------------

page="$ROOT/usr/share/man/man1/kaldo-desktop.1.gz"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > "$WORK/man.justified.txt")
tr -s ' ' < "$WORK/man.justified.txt" > "$WORK/man.txt"
expect_eq "$man_warnings" "" "man --warnings on kaldo-desktop(1)"
# shellcheck disable=SC2088  # the page names the folder with a literal ~, as users type it
for text in "kaldo-desktop - le site KALDO de votre magasin" "ne prend aucun argument" \
        "/$IDENTIFIER/config.json" "~/.config/$IDENTIFIER/"; do
    grep -qF -- "$text" "$WORK/man.txt" && note "ok: the manual page says «$text»" ||
        problem "the manual page does not say «$text»"
done
for file in "$page" "$ROOT/usr/share/doc/$PACKAGE/changelog.gz"; do
    # Best compression, and no name or time in the header (bytes 4-7 are the time).
    expect_eq "$(gzip -lv "$file" | awk 'NR == 2 {print $1}')/$(od -An -tu4 -j4 -N4 "$file" | tr -d ' ')" \
        "defla/0" "$(basename "$file"): gzip without a time stamp"
done
expect_eq "$(dpkg-parsechangelog -l "$WORK/changelog" -S Version)" "$VERSION" \
    "the changelog's latest entry is the package's version"
copyright="$ROOT/usr/share/doc/$PACKAGE/copyright"
expect_eq "$(head -n 1 "$copyright")" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "copyright is machine-readable (DEP-5)"

# --- lintian --------------------------------------------------------------------------

# As an ordinary user (lintian warns about being run as root), on a copy it can read.
lint_dir=$(mktemp -d)
cp "$DEB" "$lint_dir/"
chmod -R a+rX "$lint_dir"
lint=(lintian --pedantic --display-info --color never "$lint_dir/$DEB_NAME")
if [ "$(id -u)" -eq 0 ]; then lint=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent "${lint[@]}"); fi
lintian_out=$(cd / && timeout 200 "${lint[@]}" 2>&1)
lintian_status=$?
rm -rf "$lint_dir"
if [ -z "$lintian_out" ] && [ "$lintian_status" -eq 0 ]; then
    note "ok: lintian --pedantic --display-info says nothing"
else
    problem "lintian (status $lintian_status) says:"
    printf '%s\n' "$lintian_out"
fi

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
