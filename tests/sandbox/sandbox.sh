# shellcheck shell=bash
# sandbox.sh: the private machine that the end-to-end flows (tests/e2e) and the benchmarks
# (bench/) run the real program in, sourced by bash scripts. One network, mount and
# process namespace per run: only loopback, the shop names of the build's base domain on
# 127.0.0.1 and nothing else resolving, the test CA as the system bundle, a private /tmp,
# the account's home hidden, and an Xvfb of its own. Nothing of it outlives the run.
#
# Needs KALDO_BASE_DOMAIN and KALDO_IDENTIFIER, as the build has them: CTest gives them to
# the flows, and sandbox_read_build reads them from a build folder's sandbox.env.
# A script that sources this may define fail MESSAGE itself (after sourcing); the one
# here notes the message and exits 1.

SANDBOX_T0_US=${EPOCHREALTIME/./}
XVFB_PID=

now_us() { echo "${EPOCHREALTIME/./}"; }

# Progress goes to stderr, so that a note from inside $(...) is seen, not captured.
note() {
    local ms=$(( (${EPOCHREALTIME/./} - SANDBOX_T0_US) / 1000 ))
    printf '[%3d.%03ds] %s\n' $((ms / 1000)) $((ms % 1000)) "$*" >&2
}

fail() {
    note "FAIL: $*"
    exit 1
}

# pause SECONDS: sleep without starting a process, by waiting for a line on a pipe of our
# own that nobody writes. The polls run many times a second, beside the program under
# test, on machines of two cores too.
pause() {
    [ -n "${PAUSE_FD:-}" ] || exec {PAUSE_FD}<> <(:)
    read -r -t "$1" -u "$PAUSE_FD" _ || true
}

# wait_until SECONDS COMMAND...: runs COMMAND every POLL seconds (default a tenth) until
# it succeeds; fails once SECONDS have passed. The clock is read without a subshell.
wait_until() {
    local deadline=$(( ${EPOCHREALTIME/./} + $1 * 1000000 ))
    shift
    until "$@"; do
        (( ${EPOCHREALTIME/./} < deadline )) || return 1
        pause "${POLL:-0.1}"
    done
}

# sandbox_read_build BUILD_DIR: the base domain and identifier of that build.
sandbox_read_build() {
    [ -f "$1/sandbox.env" ] || { echo "$1/sandbox.env is missing: configure the build first" >&2; return 1; }
    local key value
    while IFS='=' read -r key value; do
        case $key in KALDO_BASE_DOMAIN | KALDO_IDENTIFIER) export "$key=$value" ;; esac
    done < "$1/sandbox.env"
}

sandbox_check_build() {
    if [ -z "${KALDO_BASE_DOMAIN:-}" ] || [ -z "${KALDO_IDENTIFIER:-}" ]; then
        echo "KALDO_BASE_DOMAIN and KALDO_IDENTIFIER must be set (as in BUILD_DIR/sandbox.env)" >&2
        return 1
    fi
}

# sandbox_enter SCRIPT ARGS...: runs SCRIPT ARGS again in fresh network, mount and process
# namespaces, unless this already is that run; returns there. --kill-child: if the caller
# is killed, the namespace's first process dies, and with it every process in it.
sandbox_enter() {
    [ "${KALDO_SANDBOXED:-}" == 1 ] && return 0
    sandbox_check_build || exit 2
    exec env KALDO_SANDBOXED=1 unshare --net --mount --pid --mount-proc --fork --kill-child \
        /bin/bash "$@"
}

# sandbox_private_tmp PATH...: a /tmp of the run's own, always, wherever the checkout
# lies: the X server's socket and lock file, and the homes of the simulated users, stay in
# the namespace (two X servers that share /tmp take the same display, and the web engine's
# sandbox cannot bind a home under /var/tmp).
sandbox_private_tmp() { sandbox_private_dir /tmp "$@"; }

# sandbox_private_dir DIR PATH...: an empty file system of the run's own over DIR. Of the
# PATHs (what the run reads and writes), those inside DIR are bound again at the same
# place in the new one.
sandbox_private_dir() {
    local dir=$1 stage path top outer
    shift
    stage=$(mktemp -d "$dir/.kaldo-sandbox.XXXXXX") || fail "cannot make a private $dir"
    mount -t tmpfs -o mode=1777 tmpfs "$stage" || fail "cannot mount a private $dir"
    for path in "$@"; do
        case "$path" in "$dir"/?*) ;; *) continue ;; esac
        top=${path#"$dir"/}
        top=${top%%/*}
        [ -e "$stage/$top" ] && continue
        mkdir -p "$dir/$top" "$stage/$top"
        mount --rbind "$dir/$top" "$stage/$top" || fail "cannot bind $dir/$top in the private $dir"
    done
    # The outer folder stays reachable through a descriptor, so that the stage's folder,
    # hidden once the new file system lies over it, can still be removed.
    exec {outer}< "$dir"
    mount --move "$stage" "$dir" || fail "cannot move the private $dir in place"
    rmdir "/proc/self/fd/$outer/${stage#"$dir"/}" 2>/dev/null
    exec {outer}<&-
    return 0
}

# sandbox_hide_home PATH...: the account's own home out of reach, unless one of the PATHs
# lies in it. A program that ignored HOME and XDG_CONFIG_HOME would write there.
# Sets PASSWD_HOME to the hidden home, or to nothing when it is left visible.
sandbox_hide_home() {
    PASSWD_HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
    local path inside=
    for path in "$@"; do
        case "$path/" in "$PASSWD_HOME"/*) inside=1 ;; esac
    done
    if [ -z "$PASSWD_HOME" ] || [ "$PASSWD_HOME" == / ] || [ ! -d "$PASSWD_HOME" ] || [ -n "$inside" ]; then
        note "the account's home ($PASSWD_HOME) is left visible"
        PASSWD_HOME=
    else
        mount -t tmpfs -o mode=700 tmpfs "$PASSWD_HOME" || fail "cannot hide $PASSWD_HOME"
    fi
}

# sandbox_network DIR NAME...: loopback only; each NAME.<base domain> resolves to
# 127.0.0.1 through a hosts file kept in DIR, and every other name fails at once.
sandbox_network() {
    local dir=$1 name
    shift
    ip link set lo up || fail "cannot bring lo up"
    # WebKit resolves with AI_ADDRCONFIG, which wants an IPv4 address other than 127.0.0.1.
    ip addr add 10.200.0.1/32 dev lo || fail "cannot add an address to lo"
    {
        echo "127.0.0.1 localhost"
        echo "::1 localhost"
        for name in "$@"; do echo "127.0.0.1 $name.$KALDO_BASE_DOMAIN"; done
    } > "$dir/hosts"
    mount --bind "$dir/hosts" /etc/hosts || fail "cannot mount the hosts file"
    echo "# no name server inside the sandbox" > "$dir/resolv.conf"
    mount --bind "$dir/resolv.conf" /etc/resolv.conf || fail "cannot mount resolv.conf"
    getent hosts "$1.$KALDO_BASE_DOMAIN" | grep -q '^127\.0\.0\.1' || fail "shop names do not resolve to loopback"
    getent hosts "inconnu.$KALDO_BASE_DOMAIN" >/dev/null && fail "inconnu.$KALDO_BASE_DOMAIN must not resolve"
    return 0
}

# sandbox_trust CA_PEM: the web engine trusts the system bundle; here that is CA_PEM.
sandbox_trust() {
    mount --bind "$1" /etc/ssl/certs/ca-certificates.crt || fail "cannot mount the test CA"
}

# sandbox_xvfb DIR SCREEN LOG: an X server of the run's own (SCREEN as WxHxD), display
# picked by the server; exports DISPLAY, sets XVFB_PID. DIR holds its display fifo.
sandbox_xvfb() {
    local fifo="$1/displayfd" number
    rm -f "$fifo"
    mkfifo "$fifo"
    exec 9<>"$fifo"      # read-write: opening never blocks, so the read below can time out
    Xvfb -displayfd 8 -screen 0 "$2" -nolisten tcp -noreset 8>"$fifo" 2>"$3" &
    XVFB_PID=$!
    read -r -t 15 number <&9 || fail "Xvfb did not start"
    exec 9<&-
    export DISPLAY=":$number"
    export NO_AT_BRIDGE=1
}

sandbox_stop_xvfb() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    XVFB_PID=
}
