#!/bin/bash
# bench/flood/run.sh BUILD_DIR [ROUNDS] [OTHER_PROGRAM]
#
# What a shop's site that floods the command bridge costs the user: the time from F10 to
# the menu on screen, and the peak memory of the program's own (UI) process, while the
# page posts 1 MiB messages to the bridge's handler as fast as it can for 2 s, against the
# same program showing a quiet shop page. ROUNDS interleaved rounds (default 5); with
# OTHER_PROGRAM (another build's kaldo-desktop, for example that of an earlier commit),
# both programs in every round. Root only; everything runs in private network, mount and
# process namespaces with the end-to-end tests' fixtures (tests/e2e/lib.sh,
# tests/fixtures/shop_server.py, BUILD_DIR/e2e-pki), under one private Xvfb.
#
#   menu     kaldo-menu-probe: F10 through XTest to the MapNotify of the menu's pop-up;
#            in the flood, pressed 0.5 s after the page reports that it starts posting.
#   peak     VmHWM of the program's process once every message has been answered (the
#            flood) or 4 s after the page has loaded (quiet), in MB.
# Writes OUT/results.tsv and OUT/RESULTS.md (OUT: KALDO_BENCH_OUT, default
# BUILD_DIR/bench-flood).
set -u

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BUILD_DIR [ROUNDS] [OTHER_PROGRAM]" >&2
    exit 2
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(realpath -m "$1")
ROUNDS=${2:-5}
OTHER=${3:+$(realpath -m "$3")}
OUT=$(realpath -m "${KALDO_BENCH_OUT:-$BUILD/bench-flood}")

if [ "${KALDO_BENCH_NAMESPACED:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "run.sh needs root (namespaces, port 443)" >&2; exit 1; }
    for f in kaldo-desktop bench/flood/kaldo-menu-probe e2e-pki/ca.pem e2e-pki/server.pem ${OTHER:+$OTHER}; do
        [ -e "$BUILD/$f" ] || [ -e "$f" ] || { echo "missing $f: build kaldo-desktop kaldo-menu-probe kaldo_e2e_roots" >&2; exit 1; }
    done
    case "$OUT/" in /tmp/*) echo "KALDO_BENCH_OUT must not be under /tmp (a private /tmp hides it)" >&2; exit 2 ;; esac
    rm -rf "$OUT"
    mkdir -p "$OUT"
    exec env KALDO_BENCH_NAMESPACED=1 unshare --net --mount --pid --mount-proc --fork --kill-child \
        /bin/bash "$HERE/run.sh" "$@"
fi

# ---- inside the namespaces -----------------------------------------------------------------
FLOW=bench-flood
PROGRAM=$BUILD/kaldo-desktop
PKI=$BUILD/e2e-pki
FIXTURES=$ROOT/tests/fixtures
SHOTS=$OUT/shots
WORK=$OUT/work
mkdir -p "$WORK" "$SHOTS"
# shellcheck source=../../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
trap cleanup EXIT
setup_namespace
start_server shop 443
start_xvfb
prepare_locale
PROBE=$BUILD/bench/flood/kaldo-menu-probe

report_after() {  # report_after MARK KEY: the value the page reported for KEY after MARK
    requests "$WORK/shop.log" "$1" | awk -F'\t' -v k="$2" '$2 ~ "^/report\\?" k "=" {sub(/^[^=]*=/, "", $2); print $2; exit}'
}
shop_loaded() { requests "$WORK/shop.log" "$MARK" | awk -F'\t' '$1 == "maboutique.kaldo.app" && $2 == "/" && $3 != "-"' | grep -q .; }
flood_started() { [ -n "$(report_after "$MARK" flood-start)" ]; }
flood_answered() { [ -n "$(report_after "$MARK" flood-answered)" ]; }
peak_mb() { awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$APP_PID/status"; }

printf 'program\tmode\tround\tmenu_ms\tpeak_mb\tmessages\n' > "$OUT/results.tsv"
programs=("$PROGRAM")
[ -n "$OTHER" ] && programs+=("$OTHER")
for round in $(seq 1 "$ROUNDS"); do
    for program in "${programs[@]}"; do
        for mode in quiet flood; do
            PROGRAM=$program
            new_user "$mode-$round"
            MARK=$(log_mark "$WORK/shop.log")
            if [ "$mode" == quiet ]; then
                write_config "$(config_bytes maboutique.kaldo.app)"
                launch "$mode-$round"
                wait_until 60 shop_loaded || fail "the quiet shop did not load"
                sleep 4
            else
                write_config "$(config_bytes flood.kaldo.app)"
                launch "$mode-$round"
                wait_until 60 flood_started || fail "the flood did not start"
                sleep 0.5
            fi
            menu=$("$PROBE" "$APP_WID") || menu=timeout
            messages=-
            if [ "$mode" == flood ]; then
                wait_until 300 flood_answered || note "the flood was not answered within 300 s"
                messages=$(report_after "$MARK" flood-answered)
            fi
            peak=$(peak_mb)
            printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$program" "$mode" "$round" "$menu" "$peak" "$messages" >> "$OUT/results.tsv"
            note "$program $mode round $round: menu $menu ms, peak $peak MB, messages $messages"
            stop_app
        done
    done
done

/usr/bin/python3 - "$OUT/results.tsv" > "$OUT/RESULTS.md" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
def median(values):
    numbers = [float(v) for v in values if v not in ("timeout", "-", "")]
    return statistics.median(numbers) if numbers else float("nan")
print("| program | menu quiet (ms) | menu flood (ms) | x quiet | peak quiet (MB) | peak flood (MB) | + MB | messages |")
print("|---|---|---|---|---|---|---|---|")
for program in dict.fromkeys(r["program"] for r in rows):
    mine = [r for r in rows if r["program"] == program]
    q = [r for r in mine if r["mode"] == "quiet"]
    f = [r for r in mine if r["mode"] == "flood"]
    mq, mf = median(r["menu_ms"] for r in q), median(r["menu_ms"] for r in f)
    pq, pf = median(r["peak_mb"] for r in q), median(r["peak_mb"] for r in f)
    print(f"| {program} | {mq:.0f} | {mf:.0f} | {mf / mq:.2f} | {pq:.0f} | {pf:.0f} | {pf - pq:+.0f} | "
          f"{median(r['messages'] for r in f):.0f} |")
print(f"\nMedians of {len(rows) // 2 // max(1, len(set(r['program'] for r in rows)))} rounds.")
PY
cat "$OUT/RESULTS.md"
