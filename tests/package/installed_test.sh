#!/bin/bash
# installed_test.sh SOURCE IDENTIFIER WORK PROGRAM: installs WORK/deb/<package>.deb with
# apt-get as a user would, checks the installed program's hardening (hardening-check) and
# its manual page (man), starts the installed program through its desktop entry's command on a
# private Xvfb, with a new user's empty folders, checks its window (name, class, the
# selection page painted; screenshot in WORK/installed.png), closes it, purges the package
# and checks that nothing of the package is left, only the configuration folder that the
# program made for the user.
# Root only, since it installs a package: as another user it exits 77 (skipped).
set -u
SOURCE=$1 IDENTIFIER=$2 WORK=$3 BUILT_PROGRAM=$4
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$HERE/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
for tool in apt-get flock Xvfb xdotool xprop import convert hardening-check man objdump nm; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

readonly ACCENT='#2563EB'   # the selection page's button
DEB_DIR="$WORK/deb"
[ -f "$DEB_DIR/$DEB_NAME" ] || fail "no $DEB_DIR/$DEB_NAME (package.deb makes it)"
# Present while this test may have left the package installed: a later run then knows the
# installed package is its own (CTest's time-out kills without letting the trap run).
MARK="$WORK/installed-by-test"
RUN="$WORK/installed-run"
SHOT="$WORK/installed.png"
rm -rf "$RUN" "$SHOT"
mkdir -p "$RUN"
export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -y -q -o DPkg::Lock::Timeout=30)
APP_PID=
XVFB_PID=

known_to_dpkg() {
    local state
    state=$(dpkg-query -W -f '${db:Status-Status}' "$PACKAGE" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != not-installed ]
}
package_states() {  # every package but ours, with its version and state
    dpkg-query -W -f '${binary:Package} ${Version} ${db:Status-Abbrev}\n' | grep -v "^${PACKAGE}[: ]" | sort
}
purge() { timeout 60 "${APT[@]}" remove --purge "$PACKAGE" > "$RUN/apt-remove$1.log" 2>&1; }

cleanup() {
    [ -n "$APP_PID" ] && kill -KILL "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    if [ -e "$MARK" ]; then
        note "clean-up: purging $PACKAGE"
        if purge -cleanup; then rm -f "$MARK"; else note "clean-up: purge failed: $RUN/apt-remove-cleanup.log"; fi
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Output into a closed pipe must not end the script before its clean-up.
trap '' PIPE

# One run at a time on this machine, whichever build folder it comes from.
exec 8> /run/lock/kaldo-desktop-package-test.lock
flock -w 30 8 || fail "another package test holds /run/lock/kaldo-desktop-package-test.lock"

# --- before ---------------------------------------------------------------------------

if known_to_dpkg; then
    [ -e "$MARK" ] || fail "$PACKAGE is already installed on this machine, not by this test: left alone"
    note "purging the package an interrupted run left installed"
    purge -leftover || fail "cannot purge the leftover package: $RUN/apt-remove-leftover.log"
    rm -f "$MARK"
fi
for file in $(packaged_files "$IDENTIFIER"); do
    [ -e "/$file" ] && fail "/$file exists without the package: installing would overwrite it"
done
package_states > "$RUN/packages-before"

# --- install --------------------------------------------------------------------------

touch "$MARK"
if ! (cd "$DEB_DIR" && timeout 60 "${APT[@]}" install "./$DEB_NAME") > "$RUN/apt-install.log" 2>&1; then
    tail -n 20 "$RUN/apt-install.log"
    fail "apt-get install ./$DEB_NAME failed"
fi
note "installed with apt-get"
expect_eq "$(dpkg-query -W -f '${db:Status-Abbrev}${Version}' "$PACKAGE")" "ii $VERSION" "dpkg: installed, version"
package_states > "$RUN/packages-installed"
diff -u "$RUN/packages-before" "$RUN/packages-installed" > "$RUN/packages.diff" &&
    note "ok: no other package was installed or changed" ||
    { problem "installing changed other packages:"; sed -n '3,$p' "$RUN/packages.diff"; }

dpkg -L "$PACKAGE" > "$RUN/dpkg-list"
expect_eq "$(while read -r path; do [ -f "$path" ] && echo "$path"; done < "$RUN/dpkg-list" | sort | tr '\n' ' ')" \
    "$(packaged_files "$IDENTIFIER" | sed 's|^|/|' | sort | tr '\n' ' ')" "dpkg -L: the package's files, in place"
# dpkg's trigger has refreshed the icon theme's cache.
ICON_CACHE=/usr/share/icons/hicolor/icon-theme.cache
icon_cached() { grep -qaF "$IDENTIFIER" "$ICON_CACHE"; }
if [ -f "$ICON_CACHE" ]; then
    icon_cached && note "ok: the hicolor icon cache knows $IDENTIFIER" ||
        problem "the hicolor icon cache does not know $IDENTIFIER after the install"
fi

ENTRY="/usr/share/applications/$IDENTIFIER.desktop"
EXEC=$(sed -n 's/^Exec=//p' "$ENTRY")
PROGRAM=$(PATH=/usr/bin:/bin command -v "$EXEC")
expect_eq "$PROGRAM" /usr/bin/kaldo-desktop "the entry's command is the installed program"
[ -x "$PROGRAM" ] || fail "the entry's command «$EXEC» does not resolve to a program"

# --- hardening and manual page --------------------------------------------------------

hardening=$(hardening-check "$PROGRAM" 2>&1)
printf '%s\n' "$hardening" | sed 's/^/hardening-check: /'
# Every check must say yes, also the stack clash check, which hardening-check itself
# only reports as unknown when it finds no probe.
not_yes=$(sed -n 's/^ \([^:]*\): \(.*\)$/\1: \2/p' <<< "$hardening" | grep -v ': yes' || true)
# Control flow protection: the C library's start files of Debian 12 (Scrt1.o, crti.o) are
# not built for it, and the linker marks a program only when every object is, so no
# program of this system carries the mark. That one check then stands on the program's
# own code: every global function of ours starts with the landing instruction.
startfiles_marked=yes
for startfile in Scrt1.o crti.o crtn.o; do
    readelf -n "$(gcc -print-file-name=$startfile)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK' ||
        startfiles_marked=no
done
if [ "$(uname -m)" = x86_64 ] && [ "$startfiles_marked" = no ] &&
    grep -qx 'Control flow integrity: no, not found!' <<< "$not_yes"; then
    note "the C library's start files carry no control flow protection mark: checking the program's code instead"
    not_yes=$(grep -vx 'Control flow integrity: no, not found!' <<< "$not_yes" || true)
    nm -C --defined-only "$BUILT_PROGRAM" | awk '$2 == "T" && $3 ~ /^kaldo::/ {print $1}' | LC_ALL=C sort -u > "$RUN/own-functions"
    objdump -d --no-show-raw-insn "$BUILT_PROGRAM" |
        perl -ne 'if (/^([0-9a-f]+) <.*>:$/) { $a = $1; next } if (defined $a && /^\s+[0-9a-f]+:\s+(\S+)/) { print "$a $1\n"; undef $a }' |
        LC_ALL=C sort -u > "$RUN/first-instructions"
    own=$(wc -l < "$RUN/own-functions")
    unprotected=$(LC_ALL=C join "$RUN/own-functions" "$RUN/first-instructions" | awk '$2 != "endbr64"' | wc -l)
    landing=$(LC_ALL=C join "$RUN/own-functions" "$RUN/first-instructions" | awk '$2 == "endbr64"' | wc -l)
    if (( own > 100 && landing == own && unprotected == 0 )); then
        note "ok: all $own global functions of the program's own code start with endbr64 (-fcf-protection)"
    else
        problem "of $own global functions of the program's own code, $landing start with endbr64, $unprotected do not"
    fi
fi
# Stack clash protection: hardening-check looks for one shape of GCC's probing loop, not
# the one GCC 12 emits (lea r11,[rsp-N]; sub rsp,0x1000; or [rsp],0; cmp rsp,r11; jne),
# and reports unknown then. That check stands on the disassembly: probes are there, and
# no frame of a page or more is reserved in one step.
clash_unknown='Stack clash protection: unknown, no -fstack-clash-protection instructions found'
if grep -qxF "$clash_unknown" <<< "$not_yes"; then
    not_yes=$(grep -vxF "$clash_unknown" <<< "$not_yes" || true)
    objdump -d --no-show-raw-insn -M intel "$PROGRAM" > "$RUN/disassembly"
    probes=$(grep -A1 -E $'\tsub +rsp,0x1000$' "$RUN/disassembly" | grep -cE $'\tor +QWORD PTR \\[rsp\\],0x0$')
    # A negative immediate (sign-extended, 0xffffffff........) gives stack back: GCC writes
    # "add rsp,128" as "sub rsp,-128", whose immediate fits in one byte.
    unprobed=$(grep -E $'\tsub +rsp,0x[0-9a-f]{4,}$' "$RUN/disassembly" |
        grep -vE $'\tsub +rsp,(0x1000|0xffffffff[0-9a-f]{8})$' | wc -l)
    if (( probes > 0 && unprobed == 0 )); then
        note "ok: stack clash probes in $probes places, no frame of 4 KiB or more reserved unprobed"
    else
        problem "stack clash protection: $probes probes, $unprobed frames of 4 KiB or more reserved in one step"
    fi
fi
expect_eq "$not_yes" "" "hardening-check: every check says yes, but the two proven above by the code itself"

man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "/usr/share/man/man1/kaldo-desktop.1.gz" 2>&1 > "$RUN/man.txt")
expect_eq "$man_warnings" "" "man -l on the installed page: no warning"
grep -q '^NOM' "$RUN/man.txt" && grep -qF "/$IDENTIFIER/config.json" "$RUN/man.txt" &&
    note "ok: man -l shows the installed page, in French, with the configuration file" ||
    problem "man -l does not show the installed page as expected"

# --- start it -------------------------------------------------------------------------

fifo="$RUN/displayfd"
mkfifo "$fifo"
exec 9<>"$fifo"      # read-write: opening never blocks, so the read below can time out
Xvfb -displayfd 7 -screen 0 1600x1000x24 -nolisten tcp -noreset 7>"$fifo" 2>"$RUN/xvfb.log" &
XVFB_PID=$!
read -r -t 15 display_number <&9 || fail "Xvfb did not start"
exec 9<&-
export DISPLAY=":$display_number"

# A new user: empty home and configuration folder, nothing of the test's environment.
USER_HOME="$RUN/home" USER_CONFIG="$RUN/xdg-config" USER_RUNTIME="$RUN/runtime"
mkdir -p "$USER_HOME" "$USER_CONFIG" "$USER_RUNTIME"
chmod 700 "$USER_RUNTIME"
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" NO_AT_BRIDGE=1 \
    HOME="$USER_HOME" XDG_CONFIG_HOME="$USER_CONFIG" XDG_RUNTIME_DIR="$USER_RUNTIME" \
    MESA_SHADER_CACHE_DIR="$RUN/mesa-shader-cache" \
    "$PROGRAM" > "$RUN/program.log" 2>&1 &
APP_PID=$!
WID=$(timeout 30 xdotool search --sync --onlyvisible --name "^$PRODUCT\$" 2>/dev/null | head -n 1)
if [ -z "$WID" ]; then
    tail -n 20 "$RUN/program.log"
    fail "no visible window named $PRODUCT within 30 s"
fi
note "window $WID named $PRODUCT is shown"

# The desktop matches the window to the entry through its class.
wm_class=$(xprop -id "$WID" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\1 \2/p')
startup_class=$(sed -n 's/^StartupWMClass=//p' "$ENTRY")
note "WM_CLASS: $wm_class; StartupWMClass: $startup_class"
case " $wm_class " in
    *" $startup_class "*) note "ok: the window's class is the entry's StartupWMClass" ;;
    *) problem "the window's WM_CLASS «$wm_class» does not contain StartupWMClass «$startup_class»" ;;
esac

# Painted: the page's button in its accent colour, and text (many colours from its edges).
ACCENT_PIXELS=0 COLOURS=0
painted() {
    import -window "$WID" "$RUN/peek.png" 2>/dev/null || return 1
    convert "$RUN/peek.png" -alpha off -depth 8 -format %c histogram:info:- > "$RUN/peek.hist" || return 1
    ACCENT_PIXELS=$(awk -v c="$ACCENT" 'toupper($0) ~ " " c " " {sub(":", "", $1); n += $1} END {print n + 0}' "$RUN/peek.hist")
    COLOURS=$(wc -l < "$RUN/peek.hist")
    (( ACCENT_PIXELS > 5000 && COLOURS > 16 ))
}
if wait_until 30 painted; then
    cp "$RUN/peek.png" "$SHOT"
    note "ok: the selection page is painted ($ACCENT_PIXELS accent pixels, $COLOURS colours): $SHOT"
else
    cp "$RUN/peek.png" "$SHOT" 2>/dev/null
    problem "the selection page was not painted within 30 s ($ACCENT_PIXELS accent pixels, $COLOURS colours)"
fi

# --- close it -------------------------------------------------------------------------

app_gone() { ! kill -0 "$APP_PID" 2>/dev/null; }
if /usr/bin/python3 "$HERE/close_window.py" "$WID"; then
    if wait_until 15 app_gone; then
        status=0
        wait "$APP_PID" || status=$?
        expect_eq "$status" 0 "closing the window ends the program, exit status"
    else
        problem "the program still runs 15 s after its window was closed"
    fi
else
    problem "cannot ask the window to close"
fi
if ! app_gone; then
    kill -KILL "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
fi
APP_PID=
kill "$XVFB_PID" 2>/dev/null
wait "$XVFB_PID" 2>/dev/null
XVFB_PID=
grep -v '^[[:space:]]*$' "$RUN/program.log" | head -n 20 | sed 's/^/program: /'

# --- purge it and look for leftovers ---------------------------------------------------

purge "" || { tail -n 20 "$RUN/apt-remove.log"; fail "apt-get remove --purge $PACKAGE failed"; }
rm -f "$MARK"
note "purged with apt-get"
dpkg -L "$PACKAGE" > /dev/null 2>&1 && problem "dpkg -L still lists $PACKAGE" || note "ok: dpkg -L knows no $PACKAGE"
known_to_dpkg && problem "dpkg still has a record of $PACKAGE" || note "ok: dpkg has no record of $PACKAGE"
left=$(compgen -G "/var/lib/dpkg/info/${PACKAGE}[.:]*")
expect_eq "$left" "" "no file of the package in dpkg's database"
# A folder may stay when another package owns it too (one dpkg -S for all: it reads the
# whole database each time).
leftovers=
remaining_dirs=()
while read -r path; do
    [ "$path" == /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then remaining_dirs+=("$path"); else leftovers="$leftovers $path"; fi
done < "$RUN/dpkg-list"
if [ "${#remaining_dirs[@]}" -gt 0 ]; then
    owned=$(dpkg -S "${remaining_dirs[@]}" 2>/dev/null | sed 's/.*: //')
    for path in "${remaining_dirs[@]}"; do
        grep -qxF "$path" <<< "$owned" || leftovers="$leftovers $path"
    done
fi
expect_eq "$leftovers" "" "nothing the package installed is left"
if [ -f "$ICON_CACHE" ]; then
    icon_cached && problem "the hicolor icon cache still knows $IDENTIFIER" ||
        note "ok: the hicolor icon cache no longer knows $IDENTIFIER"
fi
package_states > "$RUN/packages-after"
diff -u "$RUN/packages-before" "$RUN/packages-after" > "$RUN/packages.diff" &&
    note "ok: the other packages are as before" ||
    { problem "removing changed other packages:"; sed -n '3,$p' "$RUN/packages.diff"; }

# The user's own data is not the package's: the configuration folder the program made at
# start stays, empty since no shop was saved.
expect_eq "$(ls -A "$USER_CONFIG" | tr '\n' ' ')" "$IDENTIFIER " "the user's configuration folder holds only $IDENTIFIER"
[ -d "$USER_CONFIG/$IDENTIFIER" ] || problem "$USER_CONFIG/$IDENTIFIER is not a folder"
expect_eq "$(ls -A "$USER_CONFIG/$IDENTIFIER" 2>/dev/null | tr '\n' ' ')" "" "nothing stored in it (no shop saved)"
note "in the user's home: $(cd "$USER_HOME" && find . -mindepth 1 -maxdepth 3 -type d | sort | tr '\n' ' ')"

finish
