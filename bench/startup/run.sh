#!/bin/bash
# bench/startup/run.sh [--gtk4 GTK4_BUILD_DIR] BUILD_DIR [ROUNDS]
#
# Start-up, memory and save latency of KALDO Desktop against the bare webview
# (kaldo-bare-webview, in each rendering variant) and Chromium in app mode, ROUNDS
# interleaved rounds (default 10, at least 5), all under one private Xvfb in the tests'
# sandbox (tests/sandbox/sandbox.sh), where maboutique.<the build's base domain> is a
# loopback HTTPS server (tests/fixtures/shop_server.py, its log stamped by stamped_shop.py)
# and the test CA of BUILD_DIR/e2e-pki is the system bundle. Root only. Needs in BUILD_DIR
# (configured with -DKALDO_BUILD_BENCH=ON):
# kaldo-desktop, kaldo-desktop-e2e, bench/startup/kaldo-bare-webview and
# kaldo-screen-probe, kaldo-desktop-bench-roots, libkaldo-bench-no-sandbox.so
# (bench/probe/kaldo-probe-bench too, for the 100 overlapping saves; and
# bench/startup/kaldo-bare-webview-gtk4, the bare webview on GTK 4, whose line is left
# out without it). With --gtk4, the product built in GTK4_BUILD_DIR (configured with
# -DKALDO_BACKEND=gtk4 and the same base domain; only its kaldo-desktop is needed) is
# measured too, in the same rounds: its start to painted and with a stored shop.
#
# What is measured, the same way for every program:
#   painted   CLOCK_MONOTONIC read by kaldo-screen-probe just before it forks the program,
#             to the first look (every 2 ms) at a 3-pixel column of the root window
#             (x = 500, every row) that shows 6 consecutive rows of the button's exact
#             accent colour #2563eb. Empty config folder, warm home (fonts, caches) unless
#             the variant says "empty shader cache" (fresh HOME and XDG_CACHE_HOME).
#             Also the processor time the program's processes have used by then.
#   request   the same fork to the shop server's stamp of the first request from a web
#             engine (one with a user agent), for a stored shop (config.json).
#   memory    1 s after "painted" (or after that request): PSS summed over the program's
#             process tree (smaps_rollup), and its resident pages counted once (pagemap).
#             The one fixed delay here: it is when the figure is taken, the same for every
#             program (a variant that keeps drawing, as the software GL path does for the
#             caret, would never count as idle).
#   save      in the selection page, the shop name typed, then Return sent through XTest:
#             from that key press to the server's stamp of the window's navigation
#             request, minus the probe's own round trip as the server saw it (its
#             connection accepted to its answer written). Twice: kaldo-desktop-e2e (the
#             test CA its only root) and kaldo-desktop-bench-roots (the built-in roots
#             and the test CA: what a real save loads); and the bare webview whose page
#             navigates at once (--instant-save): the engine's own share.
# Environment: KALDO_BENCH_QUIET_WAIT=S waits up to S seconds for a load average under 2
# first; KALDO_BENCH_ONLY=REGEX runs only the matching steps (see STEPS; Chromium is needed
# only when one of its steps is kept); KALDO_BENCH_MIN_ROUNDS=N lowers the least number of
# rounds, for trying things out; KALDO_BENCH_CHROMIUM (default /usr/lib/chromium/chromium,
# the binary behind Debian's launcher script); KALDO_BENCH_OUT (default
# BUILD_DIR/bench-startup).
# Writes OUT/results.tsv (every sample), OUT/RESULTS.md (the tables), OUT/logs/.
set -u

GTK4_BUILD=
if [ "${1:-}" == --gtk4 ] && [ $# -ge 3 ]; then
    GTK4_BUILD=$(realpath -m -- "$2")
    shift 2
fi
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$1" == --gtk4 ]; then
    echo "usage: $0 [--gtk4 GTK4_BUILD_DIR] BUILD_DIR [ROUNDS]" >&2
    exit 2
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(realpath -m "$1")
ROUNDS=${2:-10}
# What sandbox_enter runs again inside the namespaces.
ARGS=("$@")
[ -n "$GTK4_BUILD" ] && ARGS=(--gtk4 "$GTK4_BUILD" "$@")
OUT=$(realpath -m "${KALDO_BENCH_OUT:-$BUILD/bench-startup}")
CHROMIUM=${KALDO_BENCH_CHROMIUM:-/usr/lib/chromium/chromium}
# shellcheck source=../../tests/sandbox/sandbox.sh
source "$ROOT/tests/sandbox/sandbox.sh"

STEPS=(
    "paint product warm" "paint product-accel warm" "paint bare-default warm" "paint bare-never warm"
    "paint product-nosandbox warm" "paint product-accel-nosandbox warm" "stored product-nosandbox"
    "paint bare-auto warm" "paint bare-sandbox warm" "stored bare-sandbox" "paint chromium warm" "paint chromium-nogpu warm"
    "paint product cold" "paint product-accel cold" "paint bare-default cold"
    "stored product" "stored product-accel" "stored bare-auto" "stored bare-default" "stored chromium"
    "save product-e2e save" "save product-roots save-roots" "save bare-instant save-bare"
)
# The bare webview on GTK 4, built only where its packages are.
[ -x "$BUILD/bench/startup/kaldo-bare-webview-gtk4" ] && STEPS+=("paint bare-gtk4 warm" "paint bare-gtk4-cairo warm")
[ -n "$GTK4_BUILD" ] && STEPS+=("paint product-gtk4 warm" "stored product-gtk4")
if [ -n "${KALDO_BENCH_ONLY:-}" ]; then   # a subset, for trying things out: a regex on the steps
    kept=()
    for step in "${STEPS[@]}"; do [[ $step =~ $KALDO_BENCH_ONLY ]] && kept+=("$step"); done
    STEPS=("${kept[@]}")
fi

if [ "${KALDO_SANDBOXED:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "run.sh needs root (namespaces, port 443, other processes' memory)" >&2; exit 1; }
    [[ $ROUNDS =~ ^[0-9]+$ ]] && [ "$ROUNDS" -ge "${KALDO_BENCH_MIN_ROUNDS:-5}" ] ||
        { echo "ROUNDS must be ${KALDO_BENCH_MIN_ROUNDS:-5} or more" >&2; exit 2; }
    for f in kaldo-desktop kaldo-desktop-e2e bench/startup/kaldo-bare-webview bench/startup/kaldo-screen-probe \
             bench/startup/kaldo-desktop-bench-roots bench/startup/libkaldo-bench-no-sandbox.so \
             bench/startup/page-path.txt e2e-pki/ca.pem e2e-pki/server.pem; do
        [ -e "$BUILD/$f" ] || { echo "missing $BUILD/$f: build the targets kaldo-desktop kaldo-desktop-e2e kaldo-bare-webview kaldo-screen-probe kaldo-desktop-bench-roots kaldo-bench-no-sandbox" >&2; exit 1; }
    done
    sandbox_read_build "$BUILD" || exit 1
    if [ -n "$GTK4_BUILD" ]; then
        [ -x "$GTK4_BUILD/kaldo-desktop" ] || { echo "missing $GTK4_BUILD/kaldo-desktop: build it there" >&2; exit 1; }
        backend_of() { sed -n 's/^KALDO_BACKEND:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null; }
        [ "$(backend_of "$GTK4_BUILD")" == gtk4 ] ||
            { echo "$GTK4_BUILD is not configured with -DKALDO_BACKEND=gtk4" >&2; exit 1; }
        # The line it stands next to is the GTK 3 build's.
        [ "$(backend_of "$BUILD")" != gtk4 ] || { echo "$BUILD is a GTK 4 build too: give the GTK 3 one" >&2; exit 1; }
        # Its shop and its configuration folder must be those the run serves and fills.
        cmp -s "$BUILD/sandbox.env" "$GTK4_BUILD/sandbox.env" ||
            { echo "$GTK4_BUILD has another base domain or identifier than $BUILD" >&2; exit 1; }
    fi
    case "$OUT/" in /tmp/*) echo "KALDO_BENCH_OUT must not be under /tmp (a private /tmp hides it)" >&2; exit 2 ;; esac
    if [[ "${STEPS[*]}" == *chromium* ]] && [ ! -x "$CHROMIUM" ]; then
        echo "Chromium not found at $CHROMIUM (scripts/deps.sh --bench installs it)" >&2
        exit 1
    fi
    machine_quiet() { awk '{ exit !($1 < 2) }' /proc/loadavg; }
    POLL=10 wait_until "${KALDO_BENCH_QUIET_WAIT:-0}" machine_quiet
    rm -rf "$OUT"
    mkdir -p "$OUT/logs"
    # 100 overlapping saves: the reachability check each of them waits for, through the
    # probe benchmark (its own loopback server; here, where its python3 is reachable).
    if [ -x "$BUILD/bench/probe/kaldo-probe-bench" ]; then
        echo "probe benchmark (100 overlapping checks)..." >&2
        "$BUILD/bench/probe/kaldo-probe-bench" 20 > "$OUT/logs/probe-bench.txt" 2>&1 ||
            echo "the probe benchmark failed: see $OUT/logs/probe-bench.txt" >&2
    fi
    sandbox_enter "$HERE/run.sh" "${ARGS[@]}"
fi

# ---- inside the namespaces -----------------------------------------------------------------
PROBE=$BUILD/bench/startup/kaldo-screen-probe
BARE=$BUILD/bench/startup/kaldo-bare-webview
BARE_GTK4=$BUILD/bench/startup/kaldo-bare-webview-gtk4
# The product with its web process sandbox left off (a preloaded library, bench only).
WITHOUT_SANDBOX=(/usr/bin/env LD_PRELOAD="$BUILD/bench/startup/libkaldo-bench-no-sandbox.so")
PAGE=$(cat "$BUILD/bench/startup/page-path.txt")
PKI=$BUILD/e2e-pki
PROCSET="/usr/bin/python3 $HERE/procset.py"
LOGS=$OUT/logs
RESULTS=$OUT/results.tsv
SHOP_LOG=$LOGS/shop.log
ACCENT=2563eb
COLUMN=500
SHOP=maboutique.$KALDO_BASE_DOMAIN
MEMORY_AFTER_S=1
HOMES=$OUT/homes            # the programs' homes and config folders: on a disk, as a user's are

record() { printf '%s\t%s\t%s\t%s\n' "$ROUND" "$1" "$2" "$3" >> "$RESULTS"; }  # VARIANT METRIC VALUE
# wait_until (sandbox.sh) looks every 0.1 s. Only the order of steps depends on it, never
# a figure (those come from stamps), so it looks rarely and costs the programs nothing.

SHOP_PID=
cleanup() {
    [ -n "$SHOP_PID" ] && kill "$SHOP_PID" 2>/dev/null
    sandbox_stop_xvfb
    wait 2>/dev/null
}
trap cleanup EXIT

# Every program gets its own HOME below, and nothing may warm itself from the real one.
sandbox_private_tmp "$BUILD" "$ROOT" "$OUT" ${GTK4_BUILD:+"$GTK4_BUILD"}
W=$(mktemp -d /tmp/kaldo-bench.XXXXXX)   # the sandbox's own files (tmpfs unless /tmp is shared)
sandbox_hide_home "$BUILD" "$ROOT" "$OUT" ${GTK4_BUILD:+"$GTK4_BUILD"}
sandbox_network "$W" maboutique
sandbox_trust "$PKI/ca.pem"

# A /dev with a (dummy) DRM render node, for the product as it was before it looked for
# one: the shell then keeps the engine's default policy. libdrm and Mesa skip a regular
# file, so to everything but that check the machine still has no GPU.
FAKEDEV=$W/dev-with-render-node
mkdir -p "$FAKEDEV" && mount -t tmpfs -o mode=755 tmpfs "$FAKEDEV" || fail "cannot make the /dev copy"
for entry in /dev/* /dev/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case "$entry" in /dev/pts|/dev/shm|/dev/mqueue) mkdir -p "$FAKEDEV/${entry#/dev/}"; mount --rbind "$entry" "$FAKEDEV/${entry#/dev/}" ;;
                     *) cp -a "$entry" "$FAKEDEV/" ;; esac
done
mkdir -p "$FAKEDEV/dri" && : > "$FAKEDEV/dri/renderD128"
WITH_RENDER_NODE=(unshare --mount /bin/sh -c 'mount --rbind "$0" /dev && exec "$@"' "$FAKEDEV")

: > "$SHOP_LOG"
/usr/bin/python3 "$HERE/stamped_shop.py" "$ROOT/tests/fixtures/shop_server.py" "$PKI" --port 443 \
    > "$SHOP_LOG" 2> "$LOGS/shop.err" < /dev/null &
SHOP_PID=$!
wait_until 15 grep -q '"event": "ready"' "$SHOP_LOG" || fail "the shop server did not start"

sandbox_xvfb "$W" 1280x800x24 "$LOGS/xvfb.log"

CHROMIUM_FLAGS=(--no-sandbox --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --no-default-browser-check --password-store=basic
    '--window-position=0,0' '--window-size=1280,800')
# Chromium keeps its own trust store: the test server's key is accepted by its hash, for
# this profile only (the flag works only together with --user-data-dir).
SPKI=$(openssl x509 -in "$PKI/server.pem" -pubkey -noout | openssl pkey -pubin -outform der |
       openssl dgst -sha256 -binary | base64)

note "namespace ready: display $DISPLAY, shop on 127.0.0.1:443, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
{
    echo "date $(date -u +%Y-%m-%dT%H:%MZ)"
    echo "rounds $ROUNDS"
    echo "cores $(nproc)"
    echo "load_start $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "webkitgtk $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?')"
    echo "webkitgtk6 $(pkg-config --modversion webkitgtk-6.0 2>/dev/null || echo '?')"
    echo "chromium $("$CHROMIUM" --version 2>/dev/null | head -n1)"
    echo "render_node $(ls /dev/dri/renderD* 2>/dev/null | head -n1 || true)"
} > "$OUT/machine.txt"

# ---- one program start ---------------------------------------------------------------------
LAUNCH=0
# program_env VARIANT HOME-KIND: sets ENVV for a fresh start of VARIANT. HOME-KIND "warm"
# reuses the variant's home (fonts, shader and engine caches as after earlier starts),
# "cold" gives it an empty one. The config folder is always new and empty.
program_env() {
    LAUNCH=$((LAUNCH + 1))
    TAG="$1-$LAUNCH"
    RUN_DIR=$HOMES/run/$TAG
    local home=$HOMES/warm/$1
    [ "$2" == cold ] && home=$RUN_DIR/home
    RUNTIME_DIR=$W/runtime/$TAG   # a tmpfs, as /run/user/UID is
    mkdir -p "$home/.cache" "$home/.local/share" "$RUN_DIR/config" "$RUNTIME_DIR"
    chmod 700 "$RUNTIME_DIR"
    ENVV=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" NO_AT_BRIDGE=1 HOME="$home"
          XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
          XDG_CONFIG_HOME="$RUN_DIR/config" XDG_RUNTIME_DIR="$RUNTIME_DIR" KALDO_BENCH_TAG="$TAG")
}

# program_command VARIANT ADDRESS: sets CMD for VARIANT, and WRAP for what must run around
# the probe (a mount namespace); ADDRESS "page" is the selection page.
program_command() {
    local address=$2 page_url=kaldo://localhost/index.html
    [ "$address" == page ] && address=$page_url
    WRAP=()
    case "$1" in
        product) CMD=("$BUILD/kaldo-desktop") ;;
        product-e2e) CMD=("$BUILD/kaldo-desktop-e2e") ;;
        product-roots) CMD=("$BUILD/bench/startup/kaldo-desktop-bench-roots") ;;
        product-gtk4) CMD=("$GTK4_BUILD/kaldo-desktop") ;;
        product-accel) CMD=("$BUILD/kaldo-desktop"); WRAP=("${WITH_RENDER_NODE[@]}") ;;
        product-nosandbox) CMD=("${WITHOUT_SANDBOX[@]}" "$BUILD/kaldo-desktop") ;;
        product-accel-nosandbox) CMD=("${WITHOUT_SANDBOX[@]}" "$BUILD/kaldo-desktop"); WRAP=("${WITH_RENDER_NODE[@]}") ;;
        bare-default) CMD=("$BARE" --accel=default "$address") ;;
        bare-never) CMD=("$BARE" --accel=never "$address") ;;
        bare-auto) CMD=("$BARE" --accel=auto "$address") ;;
        bare-sandbox) CMD=("$BARE" --accel=auto --sandbox "$address") ;;
        bare-instant) CMD=("$BARE" --accel=auto --instant-save "$address") ;;
        bare-gtk4) CMD=("$BARE_GTK4" --accel=auto "$address") ;;
        bare-gtk4-cairo) CMD=("$BARE_GTK4" --accel=auto --gsk=cairo "$address") ;;
        chromium|chromium-nogpu)
            [ "$2" == page ] && address="file://$PAGE"
            CMD=("$CHROMIUM" "${CHROMIUM_FLAGS[@]}" --user-data-dir="$RUN_DIR/chromium-profile"
                 --ignore-certificate-errors-spki-list="$SPKI" --app="$address")
            [ "$1" == chromium-nogpu ] && CMD+=(--disable-gpu) ;;
        *) fail "unknown variant $1" ;;
    esac
    return 0
}

# gone_after SIGNAL: true once no process of the current start is left; otherwise sends
# SIGNAL to those there are (helpers that came up since are caught the next time).
gone_after() {
    PIDS=$($PROCSET pids "$TAG")
    [ -z "$PIDS" ] && return 0
    # shellcheck disable=SC2086
    kill "-$1" $PIDS 2>/dev/null
    return 1
}

# stop_program: ends every process of the current start (by their PIDs), SIGKILL for
# those still there after 5 s.
stop_program() {
    POLL=0.05 wait_until 5 gone_after TERM || POLL=0.05 wait_until 3 gone_after KILL ||
        note "$TAG: processes left: $PIDS"
    rm -rf "$RUN_DIR" "$RUNTIME_DIR"
}

# accent_gone: the screen no longer shows the selection page's accent (the last window of
# an earlier start has gone).
accent_gone() { ! "$PROBE" find "$ACCENT" > /dev/null 2>&1; }

# launch_program LOG [--colour ...]: starts CMD through the probe with ENVV; fills FORK_NS,
# PAINTED_MS; returns the probe's status.
launch_program() {
    local log=$1 rc; shift
    local try
    for try in 1 2 3; do
        "${WRAP[@]}" "${ENVV[@]}" "$PROBE" launch "$@" --timeout-ms 60000 -- "${CMD[@]}" > "$log" 2> "$log.err"
        rc=$?
        [ $rc -ne 3 ] && break
        # The previous window is still on the screen.
        wait_until 10 accent_gone || break
    done
    FORK_NS=$(sed -n 's/^fork_ns //p' "$log")
    PAINTED_MS=$(sed -n 's/^painted_ms //p' "$log")
    CPU_MS=$(sed -n 's/^cpu_ms //p' "$log")
    return $rc
}

measure_memory() {  # measure_memory VARIANT WHEN
    local pss uniq count
    read -r pss uniq count < <($PROCSET mem "$TAG")
    record "$1" "mem_pss_$2_mb" "$(awk -v k="$pss" 'BEGIN { printf "%.1f", k / 1024 }')"
    record "$1" "mem_unique_$2_mb" "$(awk -v k="$uniq" 'BEGIN { printf "%.1f", k / 1024 }')"
    record "$1" "processes_$2" "$count"
}

# shop_events FROM_LINE: the server's stamped log from that line on, as
# "STAMP EVENT PORT-or-- UA-or--" lines (requests carry no port: "-").
shop_events() {
    tail -n +"$1" "$SHOP_LOG" | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    try:
        stamp, text = line.rstrip("\n").split("\t", 1)
        r = json.loads(text)
    except ValueError:
        continue
    ua = r.get("user_agent") or "-"
    print(stamp, r.get("event"), r.get("port", "-"), "engine" if ua != "-" else "-")'
}
first_engine_request() {  # first_engine_request FROM_LINE: its stamp, if there is one yet
    local line
    line=$(tail -n +"$1" "$SHOP_LOG" | grep '"event": "request"' | grep -m1 -v '"user_agent": null')
    [ -n "$line" ] && echo "${line%%$'\t'*}"
}

# paint_start VARIANT HOME-KIND: start to painted selection page, then memory.
paint_start() {
    local variant=$1 name=$1
    [ "$2" == cold ] && name=$1-cold
    program_env "$variant" "$2"
    program_command "$variant" page
    if launch_program "$LOGS/$TAG.probe" --colour "$ACCENT" --column "$COLUMN"; then
        record "$name" painted_ms "$PAINTED_MS"
        record "$name" cpu_ms "$CPU_MS"
        sleep "$MEMORY_AFTER_S"
        measure_memory "$name" painted
    else
        note "$TAG: not painted ($(tail -n1 "$LOGS/$TAG.probe"))"
        record "$name" failed 1
    fi
    stop_program
}

# stored_start VARIANT: the stored shop opened at start, to the server's first request.
stored_start() {
    local variant=$1 mark stamp
    program_env "$variant" warm
    mkdir -p "$RUN_DIR/config/$KALDO_IDENTIFIER"
    printf '{\n  "subdomain": "%s"\n}\n' "$SHOP" > "$RUN_DIR/config/$KALDO_IDENTIFIER/config.json"
    program_command "$variant" "https://$SHOP/"
    mark=$(( $(wc -l < "$SHOP_LOG") + 1 ))
    launch_program "$LOGS/$TAG.probe"
    if wait_until 60 first_engine_request "$mark" > /dev/null; then
        stamp=$(first_engine_request "$mark")
        record "$variant-stored" request_ms "$(awk -v a="$stamp" -v b="$FORK_NS" 'BEGIN { printf "%.1f", (a - b) / 1e6 }')"
        sleep "$MEMORY_AFTER_S"
        measure_memory "$variant-stored" shop
    else
        note "$TAG: no request at the shop"
        record "$variant-stored" failed 1
    fi
    stop_program
}

# field_holds TEXT: the page's field holds TEXT, as copying all of it shows (through the
# clipboard, before anything is timed).
field_holds() {
    xdotool key ctrl+a ctrl+c
    [ "$(timeout 3 xclip -selection clipboard -out 2>/dev/null)" == "$1" ]
}
# navigation_answered FROM_LINE: the server has answered the engine's request.
navigation_answered() { shop_events "$1" | awk '$2 == "answered" && $4 == "engine" { found = 1 } END { exit !found }'; }

# save_flow PROGRAM NAME: the selection page, a shop name typed, Return; the save's cost
# beyond the network, from the server's stamps, recorded as NAME.
save_flow() {
    local wid mark key_ns line save=$2
    program_env "$1" warm
    program_command "$1" page
    if ! launch_program "$LOGS/$TAG.probe" --colour "$ACCENT" --column "$COLUMN"; then
        note "$TAG: not painted"; record "$save" failed 1; stop_program; return
    fi
    wid=$(timeout 10 xdotool search --onlyvisible --name '^KALDO$' 2>/dev/null | head -n1)
    if [ -z "$wid" ] || ! timeout 10 xdotool windowfocus --sync "$wid" 2>/dev/null; then
        note "$TAG: no window to focus"; record "$save" failed 1; stop_program; return
    fi
    # Typed again when letters were lost (keys sent before the field had the focus).
    local try
    for try in 1 2 3; do
        xdotool key ctrl+a
        xdotool type --delay 20 maboutique
        wait_until 5 field_holds maboutique && break
    done
    if [ "$try" -eq 3 ] && ! field_holds maboutique; then
        note "$TAG: the field does not take the name"; record "$save" failed 1; stop_program; return
    fi
    xdotool key End   # the text as typed, nothing selected
    mark=$(( $(wc -l < "$SHOP_LOG") + 1 ))
    key_ns=$("$PROBE" key Return | sed -n 's/^key_ns //p')
    if ! wait_until 30 first_engine_request "$mark" > /dev/null; then
        note "$TAG: no navigation after Return"; record "$save" failed 1; stop_program; return
    fi
    wait_until 10 navigation_answered "$mark" || note "$TAG: the navigation request was not answered"
    # probe: its connection's accept .. its answer; window: its connection's accept, request.
    line=$(shop_events "$mark" | awk -v key="$key_ns" '
        $2 == "accept" && !($3 in accepted) { accepted[$3] = $1 }
        $2 == "answered" && $4 == "-" && probe_end == "" { probe_end = $1; probe_start = accepted[$3] }
        $2 == "request" && $4 == "engine" && nav == "" { nav = $1 }
        $2 == "answered" && $4 == "engine" && nav_accept == "" { nav_accept = accepted[$3] }
        END {
            if (nav == "") exit 1
            if (probe_end == "") {   # the bare webview: no check at all
                printf "%.2f - - - %.2f %.2f\n", (nav - key) / 1e6, (nav_accept - key) / 1e6, (nav - nav_accept) / 1e6
                exit 0
            }
            printf "%.2f %.2f %.2f %.2f - %.2f\n", (nav - key) / 1e6, (probe_end - probe_start) / 1e6,
                   (probe_start - key) / 1e6, (nav_accept - probe_end) / 1e6, (nav - nav_accept) / 1e6
        }')
    if [ -z "$line" ]; then
        note "$TAG: no navigation request in the log"; record "$save" failed 1; stop_program; return
    fi
    local total probe before between direct engine
    read -r total probe before between direct engine <<< "$line"
    record "$save" enter_to_navigation_ms "$total"
    if [ "$probe" != - ]; then
        record "$save" probe_round_trip_ms "$probe"
        record "$save" overhead_ms "$(awk -v t="$total" -v p="$probe" 'BEGIN { printf "%.2f", t - p }')"
        record "$save" enter_to_probe_accept_ms "$before"
        record "$save" probe_answer_to_navigation_accept_ms "$between"
    else
        record "$save" enter_to_navigation_accept_ms "$direct"
    fi
    record "$save" navigation_accept_to_request_ms "$engine"
    stop_program
}

# ---- the rounds (STEPS, above) -----------------------------------------------------------
run_step() {
    case "$1" in
        paint) paint_start "$2" "$3" ;;
        stored) stored_start "$2" ;;
        save) save_flow "$2" "$3" ;;
    esac
}

printf 'round\tvariant\tmetric\tvalue\n' > "$RESULTS"
# One unrecorded start of each, so that every warm home starts warm.
ROUND=warmup
note "warm-up: one start of each variant"
for step in "${STEPS[@]}"; do
    # shellcheck disable=SC2086
    [[ $step == *cold ]] || run_step $step
done
sed -i '/^warmup\t/d' "$RESULTS"

for ((r = 1; r <= ROUNDS; r++)); do
    ROUND=$r
    record machine load_1min "$(cut -d' ' -f1 /proc/loadavg)"
    # Each round starts one step further along the list: no variant always goes first.
    n=${#STEPS[@]}
    for ((i = 0; i < n; i++)); do
        # shellcheck disable=SC2086
        run_step ${STEPS[$(( (i + r - 1) % n ))]}
    done
    note "round $r/$ROUNDS done (load $(cut -d' ' -f1 /proc/loadavg))"
done
echo "load_end $(cut -d' ' -f1-3 /proc/loadavg)" >> "$OUT/machine.txt"

/usr/bin/python3 "$HERE/summarize.py" "$OUT" > "$OUT/RESULTS.md" || fail "summary failed"
cat "$OUT/RESULTS.md"
