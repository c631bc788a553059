#!/usr/bin/python3
"""summarize.py OUT WARMUP -- the soak benchmark's tables from OUT/samples.csv and
OUT/counts.txt: the curve at a dozen points, and the growth of the UI process after the
first WARMUP round trips: the median of the last tenth of the samples minus the median of
the first tenth after the warm-up (single samples swing with what the engine happens to
hold at that moment), and the least-squares slope over the same rounds, per 1000 round
trips. The anonymous RSS and the count of anonymous mappings are also given per 100 round
trips, the measure of a slow growth. The last line is the one-line summary.

summarize.py --shell CSV WARMUP -- the same for kaldo-shell-soak's CSV, by page loads."""
import csv
import statistics
import sys

TARGET_MB = 5.0
# Anonymous memory, the measure of a slow growth: MB per 100 round trips after the warm-up
# (least-squares slope).
TARGET_ANON_PER_100_MB = 0.1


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
    # Samples of runs before the mappings were counted have no such column.
    has_maps = "ui_anon_maps" in rows[0]
    print("| round trip | s | UI RSS MB | UI anon MB | UI anon mappings | UI fds | UI threads | web processes | web RSS MB | network RSS MB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    marks = sorted({0, warmup, last} | {round(last * i / 10) for i in range(1, 10)})
    by_round = {r["round"]: r for r in rows}
    for m in marks:
        r = by_round.get(m)
        if r is None:
            continue
        print(f"| {m} | {r['seconds']} | {r['ui_rss_kb'] / 1024:.1f} | {r['ui_anon_kb'] / 1024:.1f} | "
              f"{r.get('ui_anon_maps', '?')} | {r['ui_fds']} | {r['ui_threads']} | {r['web_processes']} | {r['web_rss_kb'] / 1024:.1f} | "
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
    # Short-lived threads and descriptors (a name lookup's, a connection's) only add to a
    # sample: what leaks raises the floor.
    fds = min(r["ui_fds"] for r in final) - min(r["ui_fds"] for r in first)
    threads = min(r["ui_threads"] for r in final) - min(r["ui_threads"] for r in first)
    fds_slope = slope(xs, [r["ui_fds"] for r in after]) * 1000
    threads_slope = slope(xs, [r["ui_threads"] for r in after]) * 1000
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
    if has_maps:
        maps, maps_slope = growth("ui_anon_maps")
        print(f"| anonymous mappings | {level(first, 'ui_anon_maps'):.0f} | {level(final, 'ui_anon_maps'):.0f} | "
              f"{maps:+.0f} | {maps_slope:+.1f} | {max(r['ui_anon_maps'] for r in after)} |")
    print(f"| open descriptors (fewest) | {min(r['ui_fds'] for r in first)} | {min(r['ui_fds'] for r in final)} | "
          f"{fds:+d} | {fds_slope:+.1f} | {fds_max} |")
    print(f"| threads (fewest) | {min(r['ui_threads'] for r in first)} | {min(r['ui_threads'] for r in final)} | "
          f"{threads:+d} | {threads_slope:+.1f} | {threads_max} |")
    print()
    anon_per_100 = anon_slope / 10
    anon_verdict = "met" if anon_per_100 < TARGET_ANON_PER_100_MB else "NOT met"
    maps_note = f", anonymous mappings {maps_slope / 10:+.1f}" if has_maps else ""
    print(f"Per 100 round trips after the warm-up: anonymous RSS {anon_per_100:+.2f} MB{maps_note} "
          f"(target < {TARGET_ANON_PER_100_MB} MB: {anon_verdict}).")
    print()
    verdict = "met" if rss < TARGET_MB and fds <= 0 and threads <= 0 else "NOT met"
    print(f"soak {counts.get('date', '?')}: {last} round trips ({counts.get('page_loads_seen_by_server', '?')} page loads, "
          f"{counts.get('saves_ok', '?')}+{counts.get('saves_failed', '?')} saves, "
          f"{counts.get('bridge_calls', '?')} bridge calls) in {end['seconds']} s; UI after {warmup}: RSS {rss:+.1f} MB "
          f"(anon {anon:+.1f}, {anon_per_100:+.2f} per 100 round trips), fds {fds:+.0f}, threads {threads:+.0f}; "
          f"target (< {TARGET_MB:.0f} MB, no fd or thread growth) {verdict}; "
          f"anon target (< {TARGET_ANON_PER_100_MB} MB per 100 round trips) {anon_verdict}")


def shell(path, warmup):
    with open(path) as f:
        rows = [{k: int(v) for k, v in r.items()} for r in csv.DictReader(f)]
    after = [r for r in rows if r["page"] >= warmup]
    if len(after) < 2:
        sys.exit("not enough samples after the warm-up")
    tenth = max(3, len(after) // 10)
    first, final = after[:tenth], after[-tenth:]
    last = rows[-1]
    print(f"# Shell-level soak: {last['page']} page loads, {last['get_calls']} get_shop_config calls, "
          f"{last['saves_started']} saves")
    print()
    print("| page loads | bridge calls | RSS MB | anon MB | fds | threads |")
    print("|---|---|---|---|---|---|")
    step = max(1, len(rows) // 10)
    for r in rows[::step] + ([last] if (len(rows) - 1) % step else []):
        print(f"| {r['page']} | {r['get_calls'] + r['saves_started']} | {r['rss_kb'] / 1024:.1f} | "
              f"{r['anon_kb'] / 1024:.1f} | {r['fds']} | {r['threads']} |")
    print()
    xs = [r["page"] for r in after]
    out = []
    for key, name, scale in (("rss_kb", "RSS", 1024), ("anon_kb", "anon", 1024), ("fds", "fds", 1),
                             ("threads", "threads", 1)):
        pick = statistics.median if scale > 1 else min
        grown = (pick(r[key] for r in final) - pick(r[key] for r in first)) / scale
        per = slope(xs, [r[key] for r in after]) * 1000 / scale
        out.append(f"{name} {grown:+.1f} ({per:+.1f} per 1000 loads)" if scale > 1 else f"{name} {grown:+.0f}")
    print(f"shell soak: {last['page']} page loads, {last['get_calls'] + last['saves_started']} bridge calls; "
          f"after {warmup} loads: " + ", ".join(out))


if len(sys.argv) == 4 and sys.argv[1] == "--shell":
    shell(sys.argv[2], int(sys.argv[3]))
else:
    main()
