#!/bin/sh
# run-under-xvfb.sh COMMAND [ARGS...]
# Runs COMMAND on the current display, or, when there is none (CI), on a private
# Xvfb whose display number the server picks itself; the server ends with COMMAND.
set -eu

export NO_AT_BRIDGE=1        # no accessibility bus to wait for
export GDK_BACKEND=x11       # the harness feeds input through X
unset GTK_THEME              # the tests choose light or dark themselves

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

fifo=$(mktemp -u "${TMPDIR:-/tmp}/kaldo-xvfb.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

display_number=""
read -r display_number <"$fifo" || true
rm -f "$fifo"
if [ -z "$display_number" ]; then
    echo "run-under-xvfb.sh: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$display_number"

status=0
"$@" || status=$?
exit "$status"
