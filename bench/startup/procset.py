#!/usr/bin/python3
"""procset.py pids|mem|names TAG -- the processes of one program under test: every process
whose environment holds KALDO_BENCH_TAG=TAG (the benchmark starts each program with its
own tag, and every helper process inherits it, however it was started), plus their
descendants. Needs root (other processes' environ, smaps and pagemap).
  pids   one PID per line
  names  "PID COMM" per line
  mem    "PSS_KB UNIQUE_KB COUNT": PSS summed over the set (/proc/PID/smaps_rollup), and
         every resident physical page of the set counted once (/proc/PID/pagemap), which
         unlike PSS does not depend on what unrelated processes share with the set."""
import os
import struct
import sys

PAGE = 4096


def tagged(tag):
    wanted = b"KALDO_BENCH_TAG=" + tag.encode()
    parents, found = {}, set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.add(pid)
            with open(f"/proc/{pid}/stat") as f:
                parents[pid] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return sorted(found)


def pss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def resident_frames(pid):
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = head.split("-")
                current = (int(start, 16), int(end, 16))
            elif head == "Rss:" and current and int(line.split()[1]) > 0:
                ranges.append(current)
    frames = set()
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in ranges:
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry >> 63:
                    frames.add(entry & ((1 << 55) - 1))
    return frames


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pids", "mem", "names"):
        sys.exit(__doc__)
    pids = tagged(sys.argv[2])
    if sys.argv[1] == "pids":
        print("\n".join(map(str, pids)))
    elif sys.argv[1] == "names":
        for pid in pids:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    print(pid, f.read().strip())
            except OSError:
                pass
    else:
        total, frames, counted = 0, set(), 0
        for pid in pids:
            try:
                total += pss_kb(pid)
                frames |= resident_frames(pid)
                counted += 1
            except (OSError, ValueError):
                continue  # gone meanwhile
        print(total, len(frames) * PAGE // 1024, counted)


main()
