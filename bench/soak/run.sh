#!/bin/bash
# bench/soak/run.sh BUILD_DIR [ROUND_TRIPS]
#
# The soak benchmark: the real program (kaldo-desktop-e2e, which trusts the test CA) used
# as a shop's staff use it all day, ROUND_TRIPS (default 1000) times: its shop's site
# walked ten pages (KALDO_SOAK_WALK=3: three), "Changer de magasin" through the menu by keyboard, the selection page
# (one get_shop_config), failed saves (one round in three a name that does not resolve,
# one in three a shop answering 503), and the shop saved again. Driven by real X input in
# the end-to-end flows' sandbox (tests/e2e/run-flow.sh runs soak.sh with
# tests/e2e/lib.sh). After every round trip the UI process's RSS, anonymous RSS, open
# descriptors and threads are read from /proc, with the engine's processes' RSS beside.
# Root only. Needs in BUILD_DIR (configured with -DKALDO_BUILD_BENCH=ON):
# kaldo-desktop-e2e, bench/soak/kaldo-soak-watch, e2e-pki/.
#
# Environment: KALDO_SOAK_PROGRAM runs another build of the program (the ASan build's);
# KALDO_SOAK_HEAPTRACK=1 runs it under heaptrack (OUT/heaptrack.*.zst: what the heap
# holds at the end, by where it was allocated); KALDO_SOAK_WARMUP round trips left out of
# the growth (default a tenth, at least 10); KALDO_SOAK_OUT (default BUILD_DIR/bench-soak).
# Writes OUT/samples.csv (one row per round trip), OUT/counts.txt, OUT/RESULTS.md (the
# curve and the growth after warm-up) and OUT/RESULTS (its one-line summary).
set -u

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [ROUND_TRIPS]" >&2
    exit 2
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(realpath -m "$1")
ROUNDS=${2:-1000}
OUT=$(realpath -m "${KALDO_SOAK_OUT:-$BUILD/bench-soak}")
PROGRAM=$(realpath -m "${KALDO_SOAK_PROGRAM:-$BUILD/kaldo-desktop-e2e}")
WALK=${KALDO_SOAK_WALK:-10}
WARMUP=${KALDO_SOAK_WARMUP:-$(( ROUNDS / 10 > 10 ? ROUNDS / 10 : 10 ))}

[ "$(id -u)" -eq 0 ] || { echo "run.sh needs root (namespaces, port 443)" >&2; exit 1; }
[[ $ROUNDS =~ ^[0-9]+$ ]] && [ "$ROUNDS" -gt "$WARMUP" ] ||
    { echo "ROUND_TRIPS must be a number above the warm-up ($WARMUP)" >&2; exit 2; }
for f in "$PROGRAM" "$BUILD/bench/soak/kaldo-soak-watch" "$BUILD/e2e-pki/ca.pem"; do
    [ -e "$f" ] || { echo "missing $f: build the targets kaldo-desktop-e2e kaldo-soak-watch" >&2; exit 1; }
done
case "$WALK" in 3|10) ;; *) echo "KALDO_SOAK_WALK must be 3 or 10" >&2; exit 2 ;; esac
case "$OUT/" in /tmp/*) echo "KALDO_SOAK_OUT must not be under /tmp (a private /tmp hides it)" >&2; exit 2 ;; esac
# shellcheck source=../../tests/sandbox/sandbox.sh
source "$ROOT/tests/sandbox/sandbox.sh"
sandbox_read_build "$BUILD" || exit 1

rm -rf "$OUT"
mkdir -p "$OUT"
if [ "${KALDO_SOAK_HEAPTRACK:-}" == 1 ]; then
    # The flow starts the program with an empty environment: the wrapper carries the paths.
    printf '#!/bin/sh\nexec heaptrack -o %q %q\n' "$OUT/heaptrack" "$PROGRAM" > "$OUT/under-heaptrack.sh"
    chmod +x "$OUT/under-heaptrack.sh"
    PROGRAM=$OUT/under-heaptrack.sh
fi
started=$(date -u +%Y-%m-%dT%H:%MZ)
KALDO_SOAK_ROUNDS=$ROUNDS KALDO_SOAK_WARMUP=$WARMUP KALDO_SOAK_WALK=$WALK KALDO_SOAK_OUT=$OUT KALDO_SOAK_WATCH=$BUILD/bench/soak/kaldo-soak-watch \
    "$ROOT/tests/e2e/run-flow.sh" "$HERE/soak.sh" "$PROGRAM" "$BUILD/e2e-pki" "$ROOT/tests/fixtures" \
    "$OUT/shots" "$OUT/work" 2>&1 | tee "$OUT/driver.log"
status=${PIPESTATUS[0]}
[ -s "$OUT/samples.csv" ] || { echo "no samples: see $OUT/driver.log" >&2; exit 1; }
{
    echo "date $started"
    echo "program $PROGRAM"
    echo "walk $WALK"
    echo "cores $(nproc)"
    echo "load_end $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "webkitgtk $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?')"
    echo "driver_status $status"
} >> "$OUT/counts.txt"
/usr/bin/python3 "$HERE/summarize.py" "$OUT" "$WARMUP" > "$OUT/RESULTS.md" || { echo "summary failed" >&2; exit 1; }
cat "$OUT/RESULTS.md"
tail -n 1 "$OUT/RESULTS.md" > "$OUT/RESULTS"
exit "$status"
