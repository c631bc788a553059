#!/usr/bin/python3
"""smaps_diff.py OLD.smaps NEW.smaps -- where the UI process's anonymous memory went
between two of the soak's snapshots (OUT/smaps/ROUND.smaps): the anonymous mappings (no
file behind them) that appeared, went or changed, by start address, each with its size,
resident and anonymous kB and what it looks like: a thread's stack (a mapping right above
a guard page), one of malloc's arenas (64 MB reserved, aligned on 64 MB), or a plain
mmap. Totals first, by kind."""
import collections
import sys

ARENA = 64 << 20


def read(path):
    maps, current = {}, None
    with open(path) as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                start, end = (int(x, 16) for x in head[0].split("-"))
                current = {"start": start, "end": end, "perms": head[1], "path": " ".join(head[5:]),
                           "Rss": 0, "Anonymous": 0}
                maps[start] = current
            elif current is not None and head[0].endswith(":") and head[0][:-1] in ("Rss", "Anonymous"):
                current[head[0][:-1]] = int(head[1])
    return maps


def kind(m, maps):
    if m["path"]:
        return m["path"]
    below = [o for o in maps.values() if o["end"] == m["start"]]
    if below and below[0]["perms"].startswith("---") and not below[0]["path"] and below[0]["end"] - below[0]["start"] <= 64 << 10:
        return "thread stack"
    base = m["start"] & ~(ARENA - 1)
    if base == m["start"] or (base in maps and not maps[base]["path"]):
        region = [o for o in maps.values() if base <= o["start"] < base + ARENA and not o["path"]]
        if sum(o["end"] - o["start"] for o in region) == ARENA:
            return "malloc arena"
    if m["perms"].startswith("---"):
        return "reserved (no access)"
    return "anonymous mmap"


def main():
    old, new = read(sys.argv[1]), read(sys.argv[2])
    anon = lambda maps: {s: m for s, m in maps.items() if not m["path"] or m["path"] in ("[heap]", "[stack]")}
    a, b = anon(old), anon(new)
    rows = []
    for start in sorted(set(a) | set(b)):
        o, n = a.get(start), b.get(start)
        if o and n and o["end"] == n["end"] and o["Anonymous"] == n["Anonymous"]:
            continue
        m = n or o
        what = kind(m, new if n else old)
        state = "new" if not o else "gone" if not n else "changed"
        size = (m["end"] - m["start"]) >> 10
        delta = (n["Anonymous"] if n else 0) - (o["Anonymous"] if o else 0)
        rows.append((state, what, m["start"], size, m["perms"], n["Rss"] if n else 0, delta))
    count = lambda maps: sum(1 for m in maps.values() if not m["path"])
    total = lambda maps: sum(m["Anonymous"] for m in maps.values())
    print(f"anonymous mappings {count(old)} -> {count(new)}; anonymous kB (all mappings) "
          f"{total(old)} -> {total(new)} ({total(new) - total(old):+d})")
    by = collections.defaultdict(lambda: [0, 0])
    for state, what, *_, delta in rows:
        by[(state, what)][0] += 1
        by[(state, what)][1] += delta
    print()
    print("| state | kind | mappings | anonymous kB |")
    print("|---|---|---|---|")
    for (state, what), (n, delta) in sorted(by.items(), key=lambda kv: -abs(kv[1][1])):
        print(f"| {state} | {what} | {n} | {delta:+d} |")
    print()
    print("| state | kind | start | size kB | perms | rss kB | anonymous kB |")
    print("|---|---|---|---|---|---|---|")
    for state, what, start, size, perms, rss, delta in sorted(rows, key=lambda r: -abs(r[6])):
        print(f"| {state} | {what} | {start:x} | {size} | {perms} | {rss} | {delta:+d} |")


main()
