#!/bin/bash
# bench/flood/run.sh BUILD_DIR [ROUNDS] [OTHER_PROGRAM]
#
# What a shop's site that floods the command bridge costs the user: the time from F10 to
# the menu on screen, and the peak memory of the program's own (UI) process, while the
# page posts 1 MiB messages to the bridge's handler as fast as it can for 2 s, against the
# same program showing a quiet shop page. ROUNDS interleaved rounds (default 5); with
# OTHER_PROGRAM (another build's kaldo-desktop, for example that of an earlier commit),
# both programs in every round. Root only.
#
#   menu     kaldo-menu-probe: F10 through XTest to the MapNotify of the menu's pop-up;
#            in the flood, pressed once the UI process has spent 50 ms of processor time
#            on the messages (well inside the flood's 2 s); quiet, once it has been idle
#            for half a second after the page loaded.
#   peak     VmHWM of the program's process once every message has been answered (the
#            flood) or when the menu was opened (quiet), in MB.
# The rounds run as a flow of the end-to-end tests' (flood.sh, through tests/e2e/run-flow.sh,
# in the tests' sandbox with tests/fixtures/shop_server.py and BUILD_DIR/e2e-pki), under
# one private Xvfb. Needs a build configured with -DKALDO_BUILD_BENCH=ON.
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

[ "$(id -u)" -eq 0 ] || { echo "run.sh needs root (namespaces, port 443)" >&2; exit 1; }
[[ $ROUNDS =~ ^[0-9]+$ ]] && [ "$ROUNDS" -ge 1 ] || { echo "ROUNDS must be a number, 1 or more" >&2; exit 2; }
for f in "$BUILD/kaldo-desktop" "$BUILD/bench/flood/kaldo-menu-probe" "$BUILD/e2e-pki/ca.pem" ${OTHER:+"$OTHER"}; do
    [ -e "$f" ] || { echo "missing $f: build kaldo-desktop kaldo-menu-probe kaldo_e2e_roots" >&2; exit 1; }
done
case "$OUT/" in /tmp/*) echo "KALDO_BENCH_OUT must not be under /tmp (a private /tmp hides it)" >&2; exit 2 ;; esac
# shellcheck source=../../tests/sandbox/sandbox.sh
source "$ROOT/tests/sandbox/sandbox.sh"
sandbox_read_build "$BUILD" || exit 1

rm -rf "$OUT"
mkdir -p "$OUT"
printf 'program\tmode\tround\tmenu_ms\tpeak_mb\tmessages\n' > "$OUT/results.tsv"
KALDO_FLOOD_ROUNDS=$ROUNDS KALDO_FLOOD_OTHER=$OTHER KALDO_FLOOD_OUT=$OUT \
KALDO_FLOOD_PROBE=$BUILD/bench/flood/kaldo-menu-probe \
    "$ROOT/tests/e2e/run-flow.sh" "$HERE/flood.sh" "$BUILD/kaldo-desktop" "$BUILD/e2e-pki" "$ROOT/tests/fixtures" \
    "$OUT/shots" "$OUT/work" 2>&1 | tee "$OUT/driver.log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || { echo "the flood flow failed: see $OUT/driver.log" >&2; exit "$status"; }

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
