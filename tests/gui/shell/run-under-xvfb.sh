#!/bin/sh
# run-under-xvfb.sh COMMAND [ARGS...]
# Runs one GUI test process on a private Xvfb (the server picks a free display itself)
# with private XDG folders, so that nothing of the user's desktop or home is touched.
# Listing the tests needs no display.
set -eu

for argument in "$@"; do
    case "$argument" in
        --gtest_list_tests) exec "$@" ;;
    esac
done

here=$(cd "$(dirname "$0")" && pwd)
# Sanitized builds: what system libraries do is not reported as the shell's (see the files).
supp=$(cd "$here/../../sanitizer" && pwd)
export LSAN_OPTIONS="suppressions=$supp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export NO_AT_BRIDGE=1      # no accessibility bus to wait for
export GDK_BACKEND=x11     # the tests look at the windows with X11 tools
export LC_ALL=C.UTF-8      # the platform's own labels in a known language
unset GTK_THEME http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/kaldo-shell-gui.XXXXXX")
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
display_number=""
read -r display_number <"$work/display" || true
if [ -z "$display_number" ]; then
    echo "run-under-xvfb.sh: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY

status=0
"$@" || status=$?
exit "$status"
