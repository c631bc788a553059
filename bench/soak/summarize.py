#!/usr/bin/python3
"""summarize.py OUT WARMUP -- the soak benchmark's tables from OUT/samples.csv and
OUT/counts.txt: the curve at a dozen points, and the growth of the UI process after the
first WARMUP round trips: the median of the last tenth of the samples minus the median of
the first tenth after the warm-up (single samples swing with what the engine happens to
hold at that moment), and the least-squares slope over the same rounds, per 1000 round
trips. The last line is the one-line summary."""
import csv
import statistics
import sys

TARGET_MB = 5.0


def slope(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    var = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else 0.0


def main():
    out, warmup = sys.argv[1], int(sys.argv[2])
    with open(f"{out}/samples.csv") as f:
        rows = [{k: int(v) for k, v in r.items()} for r in csv.DictReader(f)]
    counts = {}
    with open(f"{out}/counts.txt") as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            counts[key] = value
    last = rows[-1]["round"]
    after = [r for r in rows if r["round"] >= warmup]
    if len(after) < 2:
        sys.exit("not enough round trips after the warm-up")
    base, end = after[0], after[-1]

    print(f"# Soak, {counts.get('date', '?')}: {last} round trips in {end['seconds']} s")
    print()
    print(f"Program `{counts.get('program', '?')}`, {counts.get('walk', '?')} pages walked after each save, WebKitGTK {counts.get('webkitgtk', '?')}, "
          f"{counts.get('cores', '?')} cores, load at the end {counts.get('load_end', '?')}.")
    print(f"Pages loaded from the shop's server {counts.get('page_loads_seen_by_server', '?')}, "
          f"saves {counts.get('saves_ok', '?')} stored and {counts.get('saves_failed', '?')} refused "
          f"(checks that reached the server {counts.get('probes_seen_by_server', '?')}), "
          f"bridge calls from the selection page {counts.get('bridge_calls', '?')}, "
          f"hiccups of the driver {counts.get('hiccups', '?')}.")
    print()
    print("| round trip | s | UI RSS MB | UI anon MB | UI fds | UI threads | web processes | web RSS MB | network RSS MB |")
    print("|---|---|---|---|---|---|---|---|---|")
    marks = sorted({0, warmup, last} | {round(last * i / 10) for i in range(1, 10)})
    by_round = {r["round"]: r for r in rows}
    for m in marks:
        r = by_round.get(m)
        if r is None:
            continue
        print(f"| {m} | {r['seconds']} | {r['ui_rss_kb'] / 1024:.1f} | {r['ui_anon_kb'] / 1024:.1f} | "
              f"{r['ui_fds']} | {r['ui_threads']} | {r['web_processes']} | {r['web_rss_kb'] / 1024:.1f} | "
              f"{r['network_rss_kb'] / 1024:.1f} |")
    print()
    xs = [r["round"] for r in after]
    tenth = max(3, len(after) // 10)
    first, final = after[:tenth], after[-tenth:]

    def level(rows_, key):
        return statistics.median(r[key] for r in rows_)

    def growth(key, scale=1.0):
        return ((level(final, key) - level(first, key)) / scale,
                slope(xs, [r[key] for r in after]) * 1000 / scale)

    rss, rss_slope = growth("ui_rss_kb", 1024)
    anon, anon_slope = growth("ui_anon_kb", 1024)
    fds, fds_slope = growth("ui_fds")
    threads, threads_slope = growth("ui_threads")
    fds_max = max(r["ui_fds"] for r in after)
    threads_max = max(r["ui_threads"] for r in after)
    print(f"After the warm-up ({warmup} round trips), over {end['round'] - base['round']} round trips "
          f"(medians of {tenth} samples at each end):")
    print()
    print("| UI process | after warm-up | at the end | growth | slope per 1000 round trips | max after warm-up |")
    print("|---|---|---|---|---|---|")
    print(f"| RSS MB | {level(first, 'ui_rss_kb') / 1024:.1f} | {level(final, 'ui_rss_kb') / 1024:.1f} | {rss:+.1f} | "
          f"{rss_slope:+.1f} | {max(r['ui_rss_kb'] for r in after) / 1024:.1f} |")
    print(f"| anonymous RSS MB | {level(first, 'ui_anon_kb') / 1024:.1f} | {level(final, 'ui_anon_kb') / 1024:.1f} | "
          f"{anon:+.1f} | {anon_slope:+.1f} | {max(r['ui_anon_kb'] for r in after) / 1024:.1f} |")
    print(f"| open descriptors | {level(first, 'ui_fds'):.0f} | {level(final, 'ui_fds'):.0f} | {fds:+.0f} | "
          f"{fds_slope:+.1f} | {fds_max} |")
    print(f"| threads | {level(first, 'ui_threads'):.0f} | {level(final, 'ui_threads'):.0f} | {threads:+.0f} | "
          f"{threads_slope:+.1f} | {threads_max} |")
    print()
    verdict = "met" if rss < TARGET_MB and fds <= 0 and threads <= 0 else "NOT met"
    print(f"soak {counts.get('date', '?')}: {last} round trips ({counts.get('page_loads_seen_by_server', '?')} page loads, "
          f"{counts.get('saves_ok', '?')}+{counts.get('saves_failed', '?')} saves, "
          f"{counts.get('bridge_calls', '?')} bridge calls) in {end['seconds']} s; UI after {warmup}: RSS {rss:+.1f} MB "
          f"(anon {anon:+.1f}), fds {fds:+.0f}, threads {threads:+.0f}; target (< {TARGET_MB:.0f} MB, no fd or thread growth) {verdict}")


main()
