#!/bin/bash
# run-flow.sh FLOW PROGRAM PKI_DIR FIXTURES_DIR SHOTS_DIR WORK_DIR
# Runs one end-to-end flow (flows/FLOW.sh, or FLOW itself when it is the path of a .sh file
# kept elsewhere, as a benchmark's driver is) against the real program, as a user would use
# it: real X input on a private Xvfb, shop sites served by the HTTPS stand-in on port 443.
# Needs root for the namespaces and the port; exits 77 (skipped) otherwise. Each run gets
# a sandbox of its own (tests/sandbox/sandbox.sh), so the hosts file, the trusted CA and
# every process started here vanish with it. KALDO_BASE_DOMAIN and KALDO_IDENTIFIER say
# what the program was built for (CTest sets them; by hand, from BUILD_DIR/sandbox.env).
set -u

if [ $# -ne 6 ]; then
    echo "usage: $0 FLOW PROGRAM PKI_DIR FIXTURES_DIR SHOTS_DIR WORK_DIR" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: end-to-end flows need root (namespaces, port 443)"
    exit 77
fi

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../sandbox/sandbox.sh
source "$HERE/../sandbox/sandbox.sh"
sandbox_enter "$HERE/run-flow.sh" "$@"

# Absolute paths only: the program ignores a relative HOME or XDG_CONFIG_HOME.
FLOW_FILE=$HERE/flows/$1.sh
case "$1" in */*.sh) FLOW_FILE=$(realpath -m "$1") ;; esac
FLOW=$(basename "$FLOW_FILE" .sh)
PROGRAM=$(realpath -m "$2") PKI=$(realpath -m "$3") FIXTURES=$(realpath -m "$4") SHOTS=$(realpath -m "$5")
WORK="$(realpath -m "$6")/$FLOW"
[ -f "$FLOW_FILE" ] || { echo "unknown flow $1" >&2; exit 2; }
[ -x "$PROGRAM" ] || { echo "program not found: $PROGRAM" >&2; exit 1; }
for f in ca.pem server.pem server.key; do
    [ -f "$PKI/$f" ] || { echo "test PKI incomplete: $PKI/$f missing" >&2; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK" "$SHOTS"
rm -f "$SHOTS/$FLOW"-*.png

# shellcheck source=lib.sh
source "$HERE/lib.sh"
trap cleanup EXIT
trap 'exit 1' TERM

setup_namespace
start_server shop 443
start_xvfb
prepare_locale
note "namespace ready: shops on 127.0.0.1:443, display $DISPLAY"

# shellcheck source=/dev/null
source "$FLOW_FILE"
flow
finish
