#!/usr/bin/python3
"""summarize.py OUT_DIR -- the markdown tables of one run.sh run, from OUT_DIR/results.tsv
(round, variant, metric, value), OUT_DIR/machine.txt and OUT_DIR/logs/probe-bench.txt.
Ratios are ratios of medians taken in the same run."""
import collections
import os
import statistics
import sys

OUT = sys.argv[1]
samples = collections.defaultdict(list)
by_round = collections.defaultdict(dict)
failures = collections.Counter()
with open(os.path.join(OUT, "results.tsv")) as f:
    next(f)
    for line in f:
        _round, variant, metric, value = line.rstrip("\n").split("\t")
        if metric == "failed":
            failures[variant] += 1
        else:
            samples[(variant, metric)].append(float(value))
            by_round[(variant, metric)][_round] = float(value)

machine = {}
with open(os.path.join(OUT, "machine.txt")) as f:
    for line in f:
        key, _, value = line.rstrip("\n").partition(" ")
        machine[key] = value

LABELS = {
    "product": "KALDO Desktop (no render node here: policy NEVER)",
    "product-accel": "KALDO Desktop with a render node visible (engine default, as before the change)",
    "product-gtk4": "KALDO Desktop built for GTK 4 + WebKitGTK 6.0 (no render node here: policy NEVER)",
    "product-nosandbox": "KALDO Desktop, web process sandbox off (bench only)",
    "product-accel-nosandbox": "KALDO Desktop with a render node visible, web process sandbox off (bench only)",
    "bare-default": "bare webview, engine default",
    "bare-never": "bare webview, policy NEVER",
    "bare-auto": "bare webview, the product's rule (here NEVER)",
    "bare-sandbox": "bare webview, the product's rule, web process sandbox on",
    "bare-gtk4": "bare webview on GTK 4 + WebKitGTK 6.0, the product's rule",
    "bare-gtk4-cairo": "bare webview on GTK 4 + WebKitGTK 6.0, the product's rule, GTK drawing with cairo",
    "chromium": "Chromium `--app`, its default GPU handling",
    "chromium-nogpu": "Chromium `--app --disable-gpu`",
}
BARE = ["bare-default", "bare-never", "bare-auto"]
CHROMIUM = ["chromium", "chromium-nogpu"]


def values(variant, metric):
    return samples.get((variant, metric), [])


def med(variant, metric):
    v = values(variant, metric)
    return statistics.median(v) if v else None


def spread(variant, metric, digits=0):
    v = values(variant, metric)
    if not v:
        return "–"
    return f"{statistics.median(v):.{digits}f} ({min(v):.{digits}f}–{max(v):.{digits}f})"


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "–"


def paired(variant, reference, metric):
    """The median over rounds of variant / reference, both from the same round."""
    mine, theirs = by_round.get((variant, metric), {}), by_round.get((reference, metric), {})
    ratios = [mine[r] / theirs[r] for r in mine if r in theirs and theirs[r]]
    return f"{statistics.median(ratios):.2f}" if ratios else "–"


def fastest(variants, metric):
    present = [v for v in variants if med(v, metric) is not None]
    return min(present, key=lambda v: med(v, metric)) if present else None


def label(variant, suffix=""):
    base = variant[: -len(suffix)] if suffix and variant.endswith(suffix) else variant
    return LABELS.get(base, base)


def table(title, suffix, time_metric, when, variants):
    names = [v + suffix for v in variants]
    bare = fastest([v + suffix for v in BARE], time_metric)
    chromium = fastest([v + suffix for v in CHROMIUM], time_metric)
    print(f"### {title}\n")
    print(f"Ratios: to the fastest bare variant ({label(bare, suffix) if bare else '–'}) and to the "
          f"faster Chromium variant ({label(chromium, suffix) if chromium else '–'}), medians of the same run.\n")
    cpu = time_metric == "painted_ms"
    print("| program | ms, median (min–max) | x bare | x Chromium | x bare, paired by round "
          + ("| CPU ms until painted | CPU x bare " if cpu else "")
          + "| PSS MB, median (min–max) | x bare | x Chromium | unique pages MB | processes | n |")
    print("|---|---|---|---|---|" + ("---|---|" if cpu else "") + "---|---|---|---|---|---|")
    pss = f"mem_pss_{when}_mb"
    for name in names:
        if not values(name, time_metric):
            if failures[name]:
                print(f"| {label(name, suffix)} | failed {failures[name]}x |" + " |" * (12 if cpu else 10))
            continue
        t = med(name, time_metric)
        m = med(name, pss)
        fails = f" ({failures[name]} failed)" if failures[name] else ""
        cpu_cells = (f"| {spread(name, 'cpu_ms')} | {ratio(med(name, 'cpu_ms'), med(bare, 'cpu_ms'))} "
                     if cpu else "")
        print(f"| {label(name, suffix)} | {spread(name, time_metric)} | {ratio(t, med(bare, time_metric))} "
              f"| {ratio(t, med(chromium, time_metric))} | {paired(name, bare, time_metric)} {cpu_cells}"
              f"| {spread(name, pss)} | {ratio(m, med(bare, pss))} "
              f"| {ratio(m, med(chromium, pss))} | {spread(name, f'mem_unique_{when}_mb')} "
              f"| {spread(name, f'processes_{when}')} | {len(values(name, time_metric))}{fails} |")
    print()
    return bare, chromium


loads = values("machine", "load_1min")
print("## Start-up, memory and save latency\n")
print(f"Run of {machine.get('date', '?')}: {machine.get('rounds', '?')} interleaved rounds, "
      f"{machine.get('cores', '?')} cores, WebKitGTK {machine.get('webkitgtk', '?')} "
      f"(6.0: {machine.get('webkitgtk6', '?')}), {machine.get('chromium', '?')}, "
      f"DRM render node: {machine.get('render_node') or 'none'}. Load average (1/5/15 min) "
      f"{machine.get('load_start', '?')} at the start, {machine.get('load_end', '?')} at the end; "
      + (f"1-min load at each round's start: median {statistics.median(loads):.2f} "
         f"({min(loads):.2f}–{max(loads):.2f})." if loads else "") + "\n")

paint_bare, paint_chromium = table(
    "Start to painted selection page (empty config folder, warm home)", "", "painted_ms", "painted",
    ["product", "product-gtk4", "product-nosandbox", "product-accel", "product-accel-nosandbox"] + BARE + ["bare-sandbox", "bare-gtk4", "bare-gtk4-cairo"] + CHROMIUM)
stored_bare, stored_chromium = table(
    "Start with a stored shop to the first request at the shop's server; memory 1 s after it", "-stored",
    "request_ms", "shop", ["product", "product-gtk4", "product-nosandbox", "product-accel", "bare-auto", "bare-sandbox", "bare-default", "chromium"])

if values("product-gtk4", "painted_ms"):
    print("### The product's GTK 4 build against its GTK 3 build and the bare programs\n")
    print("| start to painted | ms, median (min–max) | x product GTK 3, paired by round | x bare on its toolkit, paired by round "
          "| PSS MB, median (min–max) | x product GTK 3 | x bare on its toolkit |")
    print("|---|---|---|---|---|---|---|")
    for variant, bare in [("product", "bare-auto"), ("product-gtk4", "bare-gtk4"), ("bare-auto", "bare-auto"),
                          ("bare-gtk4", "bare-gtk4")]:
        if values(variant, "painted_ms"):
            print(f"| {label(variant)} | {spread(variant, 'painted_ms')} | {paired(variant, 'product', 'painted_ms')} "
                  f"| {paired(variant, bare, 'painted_ms')} | {spread(variant, 'mem_pss_painted_mb')} "
                  f"| {ratio(med(variant, 'mem_pss_painted_mb'), med('product', 'mem_pss_painted_mb'))} "
                  f"| {ratio(med(variant, 'mem_pss_painted_mb'), med(bare, 'mem_pss_painted_mb'))} |")
    print()

print("### The web process sandbox: each program against the same program with it off, and the two sandboxed ones\n")
print("| start | A | B | A / B, paired by round | PSS MB A | PSS MB B |")
print("|---|---|---|---|---|---|")
for text, on, off, metric, when in [
        ("to painted: product, sandbox on / off", "product", "product-nosandbox", "painted_ms", "painted"),
        ("to painted: bare webview, sandbox on / off", "bare-sandbox", "bare-auto", "painted_ms", "painted"),
        ("to painted, sandbox on: product / bare webview", "product", "bare-sandbox", "painted_ms", "painted"),
        ("to painted, sandbox off: product / bare webview", "product-nosandbox", "bare-auto", "painted_ms", "painted"),
        ("to painted, a render node visible: product, sandbox on / off", "product-accel", "product-accel-nosandbox",
         "painted_ms", "painted"),
        ("stored shop, to its first request: product, sandbox on / off", "product-stored", "product-nosandbox-stored",
         "request_ms", "shop"),
        ("stored shop, to its first request, sandbox on: product / bare webview", "product-stored",
         "bare-sandbox-stored", "request_ms", "shop")]:
    if values(on, metric) or values(off, metric):
        print(f"| {text} | {spread(on, metric)} | {spread(off, metric)} | {paired(on, off, metric)} "
              f"| {spread(on, f'mem_pss_{when}_mb')} | {spread(off, f'mem_pss_{when}_mb')} |")
print()

print("### First start on an empty shader cache (fresh HOME and XDG_CACHE_HOME) against a warm one\n")
print("| program | warm, ms | empty cache, ms, median (min–max) | empty / warm | PSS MB, empty cache |")
print("|---|---|---|---|---|")
for variant in ["product", "product-accel", "bare-default"]:
    cold = variant + "-cold"
    print(f"| {label(variant)} | {spread(variant, 'painted_ms')} | {spread(cold, 'painted_ms')} "
          f"| {ratio(med(cold, 'painted_ms'), med(variant, 'painted_ms'))} | {spread(cold, 'mem_pss_painted_mb')} |")
print()

print("### Save: Return in the field to the window's navigation request\n")
print("`kaldo-desktop-e2e` has the test CA as its only root; `kaldo-desktop-bench-roots` has the "
      "built-in roots and the test CA, as a real save loads them; the bare webview's page gets a "
      "`save_shop_config` that answers at once (no check, no file): the engine's own share.\n")
SAVES = [("save", "kaldo-desktop-e2e"), ("save-roots", "kaldo-desktop-bench-roots"), ("save-bare", "bare webview, instant save")]
print("| step, ms, median (min–max) | " + " | ".join(text for _, text in SAVES) + " |")
print("|---|" + "---|" * len(SAVES))
for metric, text in [
        ("enter_to_navigation_ms", "Return to the navigation request at the server"),
        ("probe_round_trip_ms", "the probe's round trip at the server (accepted to answered)"),
        ("overhead_ms", "**overhead**: the first minus the second"),
        ("enter_to_probe_accept_ms", "of which: Return to the probe's connection accepted"),
        ("probe_answer_to_navigation_accept_ms", "of which: probe answered to the window's connection accepted"),
        ("enter_to_navigation_accept_ms", "of which: Return to the window's connection accepted"),
        ("navigation_accept_to_request_ms", "of which: the window's connection accepted to its request (TLS)")]:
    print(f"| {text} | " + " | ".join(spread(save, metric, 1) for save, _ in SAVES) + " |")
if any(failures[save] for save, _ in SAVES):
    print("| failed saves | " + " | ".join(str(failures[save]) for save, _ in SAVES) + " |")
print()
bench = os.path.join(OUT, "logs", "probe-bench.txt")
if os.path.exists(bench):
    with open(bench) as f:
        lines = [line.rstrip() for line in f if line.startswith(("overlap", "latency", "roots"))]
    if lines:
        print("100 overlapping reachability checks, as 100 overlapping saves start them "
              "(`kaldo-probe-bench`, a shop answering after 1 s):\n")
        print("```\n" + "\n".join(lines) + "\n```\n")


def verdict(ok):
    return "met" if ok else "**missed**"


print("### Targets (ratios of medians in this run)\n")
print("| target | value | |")
print("|---|---|---|")
p = med("product", "painted_ms")
m = med("product", "mem_pss_painted_mb")
rows = []
# (target, the product's variant, metric, the reference variant, the largest ratio allowed)
for text, variant, metric, reference, limit in [
        ("start to painted ≤ 1.10x the fastest bare configuration", "product", "painted_ms", paint_bare, 1.10),
        ("start to painted ≤ 0.95x Chromium app mode", "product", "painted_ms", paint_chromium, 0.95),
        ("memory (PSS, painted) ≤ 1.10x the bare program", "product", "mem_pss_painted_mb", paint_bare, 1.10),
        ("memory (PSS, painted) ≤ 0.70x Chromium", "product", "mem_pss_painted_mb", paint_chromium, 0.70),
        ("memory (PSS, shop loaded) ≤ 1.10x the bare program", "product-stored", "mem_pss_shop_mb", stored_bare, 1.10),
        ("memory (PSS, shop loaded) ≤ 0.70x Chromium", "product-stored", "mem_pss_shop_mb", stored_chromium, 0.70)]:
    mine = med(variant, metric)
    if mine is not None and reference:
        r = mine / med(reference, metric)
        rows.append((text, f"{r:.2f}x", r <= limit))
engine = med("save-bare", "enter_to_navigation_ms")
network = med("save", "probe_round_trip_ms")   # the probe's round trip with one root: the network's share
for save, text in [("save", "test CA only"), ("save-roots", "built-in roots")]:
    o = med(save, "overhead_ms")
    if o is not None:
        rows.append((f"save overhead < 5 ms beyond the network ({text}): Return to request minus the probe's "
                     f"own round trip", f"{o:.1f} ms", o < 5))
    total = med(save, "enter_to_navigation_ms")
    if total is not None and engine is not None and network is not None:
        beyond = total - network - engine
        rows.append((f"the same, the network being the one-root probe's round trip and the engine's own "
                     f"navigation (bare webview, instant save) ({text})", f"{beyond:.1f} ms", beyond < 5))
c = med("product-cold", "painted_ms")
if c is not None and p:
    rows.append(("first start on an empty shader cache ≤ 1.2x a warm one", f"{c / p:.2f}x", c / p <= 1.2))
for text, value, ok in rows:
    print(f"| {text} | {value} | {verdict(ok)} |")
a = med("product-accel", "painted_ms")
am = med("product-accel", "mem_pss_painted_mb")
if p is not None and a is not None and m is not None and am is not None:
    print(f"\nThe rendering-path choice, after against before (render node absent against present): "
          f"painted {p:.0f} ms against {a:.0f} ms ({p - a:+.0f} ms), PSS {m:.0f} MB against {am:.0f} MB "
          f"({m - am:+.0f} MB).")
