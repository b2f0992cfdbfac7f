#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The report of bench/e2e_fast: per source, the wall and CPU time per file
of each command (medians of the rounds), the ratios, the peak memory of
-R, and the targets met or not, with a Markdown table of them all.

usage: report_fast.py RESULTS FILES TREE_FILES ROUNDS BUILD_TYPE SANITIZED
"""
import json
import os
import platform
import statistics
import sys

SOURCES = {"A": "nfs4aclfs", "B": "tmpfs + shim"}
OPERAND_ROWS = ["getnfs4acl", "getnfs4acl -j", "getnfs4acl, 1 CPU",
                "getnfs4acl -j, 1 CPU", "floor --same-calls, 1 CPU",
                "getfattr", "getfattr -P 16"]
TREE_ROWS = ["getnfs4acl -R", "getnfs4acl -R -j", "getnfs4acl -R, 1 CPU",
             "getnfs4acl -R -j, 1 CPU", "getfattr -R"]
# With --before: an earlier build's single-threaded runs, in the same rounds.
BEFORE = "before: "
BEFORE_ROWS = [BEFORE + r for r in ("getnfs4acl, 1 CPU", "getnfs4acl -j, 1 CPU",
                                    "getnfs4acl -R, 1 CPU",
                                    "getnfs4acl -R -j, 1 CPU")]


def load(results, src, rounds):
    """{command: ([wall s], [cpu s])} over the rounds."""
    per = {}
    for r in range(1, rounds + 1):
        with open(os.path.join(results, f"time-{src}-{r}.json")) as f:
            for res in json.load(f)["results"]:
                wall, cpu = per.setdefault(res["command"], ([], []))
                wall.append(res["mean"])
                cpu.append(res["user"] + res["system"])
    return per


def machine():
    cpus = os.cpu_count()
    try:
        load1 = os.getloadavg()[0]
    except OSError:
        load1 = float("nan")
    return (f"{platform.machine()}, {cpus} processors, Linux "
            f"{platform.release()}, load average {load1:.1f} at the end")


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__.strip())
    results, files, tree_files, rounds, build_type, sanitized = sys.argv[1:]
    files, tree_files, rounds = int(files), int(tree_files), int(rounds)
    print(f"Machine: {machine()}")
    print(f"Build: {build_type}" +
          (", sanitized (figures not meaningful)"
           if sanitized.upper() in ("ON", "1", "TRUE", "YES") else ""))
    print(f"{files} operands through xargs, and a tree of {tree_files} files "
          f"and directories for -R; medians of {rounds} interleaved "
          "round(s).  CPU is user + system of the whole command.")
    if files < 1000:
        print("With so few files start-up dominates: the figures below only "
              "show that everything runs.")
    print()

    wall, cpu = {}, {}
    for src in SOURCES:
        for name, (w, c) in load(results, src, rounds).items():
            n = tree_files if name.removeprefix(BEFORE) in TREE_ROWS else files
            wall[src, name] = statistics.median(w) / n * 1e6
            cpu[src, name] = statistics.median(c) / n * 1e6

    rss = {}
    with open(os.path.join(results, "rss.txt")) as f:
        for line in f:
            src, what, kb = line.split()
            rss.setdefault((src, what), []).append(int(kb))
    rss = {k: statistics.median(v) for k, v in rss.items()}

    def ratio(src, a, b):
        return wall[src, a] / wall[src, b]

    def cpu_ratio(src, a, b):
        return cpu[src, a] / cpu[src, b]

    # Each row's targets: (text, value, met).
    checks = {}
    for src in SOURCES:
        for cmd, ref, single in (
                ("getnfs4acl", "getfattr", "getnfs4acl, 1 CPU"),
                ("getnfs4acl -j", "getfattr", "getnfs4acl -j, 1 CPU"),
                ("getnfs4acl -R", "getfattr -R", "getnfs4acl -R, 1 CPU"),
                ("getnfs4acl -R -j", "getfattr -R", "getnfs4acl -R -j, 1 CPU")):
            r = ratio(src, cmd, ref)
            p = ratio(src, cmd, "getfattr -P 16")
            c = cpu_ratio(src, cmd, single)
            checks[src, cmd] = [
                (f"< {ref}", f"{r:.2f}", r < 1.0),
                ("<= getfattr -P 16", f"{p:.2f}", p <= 1.0),
                (f"CPU <= 1.5 x {single}", f"{c:.2f}", c <= 1.5),
            ]
        # On FUSE the command reads through O_PATH descriptors instead of
        # the floor's five calls: the floor is the measure on tmpfs only.
        for cmd in ("getnfs4acl, 1 CPU", "getnfs4acl -j, 1 CPU"):
            if src != "B":
                continue
            r = ratio(src, cmd, "floor --same-calls, 1 CPU")
            checks[src, cmd] = [("<= 1.10 x floor --same-calls", f"{r:.2f}",
                                 r <= 1.10)]
        whole, tenth = rss[src, "t"], rss[src, "t/d0"]
        r = whole / tenth
        checks[src, "getnfs4acl -R -j"].append(
            ("peak memory, whole tree <= 1.10 x a tenth",
             f"{whole:.0f} / {tenth:.0f} KiB = {r:.2f}", r <= 1.10))

    for src, label in SOURCES.items():
        print(f"Source {src}, {label}:")
        print(f"    {'command':28} {'wall/file':>10} {'CPU/file':>10} "
              f"{'x getfattr':>11} {'x -P 16':>8}")
        for name in OPERAND_ROWS + TREE_ROWS:
            ref = "getfattr -R" if name in TREE_ROWS else "getfattr"
            print(f"    {name:28} {wall[src, name]:8.2f}us {cpu[src, name]:8.2f}us "
                  f"{ratio(src, name, ref):11.2f} "
                  f"{ratio(src, name, 'getfattr -P 16'):8.2f}")
        print(f"    peak memory of -R -j: whole tree {rss[src, 't']:.0f} KiB, "
              f"a tenth {rss[src, 't/d0']:.0f} KiB")
        print()

    if any((src, name) in wall for src in SOURCES for name in BEFORE_ROWS):
        print("Against the earlier build (--before), one processor, same rounds:")
        print(f"    {'command':28} {'source':14} {'wall now/before':>16} "
              f"{'CPU now/before':>15}")
        for name in BEFORE_ROWS:
            now = name.removeprefix(BEFORE)
            for src, label in SOURCES.items():
                print(f"    {now:28} {label:14} "
                      f"{ratio(src, now, name):16.3f} "
                      f"{cpu_ratio(src, now, name):15.3f}")
        for src in ("B",):
            for name in ("getnfs4acl, 1 CPU", "getnfs4acl -j, 1 CPU"):
                print(f"    {src}: {name} over floor: now "
                      f"{ratio(src, name, 'floor --same-calls, 1 CPU'):.3f}, "
                      f"before {ratio(src, BEFORE + name, 'floor --same-calls, 1 CPU'):.3f}")
        print()

    print("Targets:")
    met = total = 0
    for (src, cmd), items in checks.items():
        for text, value, ok in items:
            total += 1
            met += ok
            print(f"    [{'met' if ok else 'NOT MET':>7}] {src}: {cmd} {text}: "
                  f"{value}")
    print(f"{met} of {total} targets met.")
    print()

    # The README's table: one row per command and source.
    print("| command | source | wall per file | CPU per file "
          "| × getfattr / setfattr | target met? |")
    print("|---|---|---|---|---|---|")
    for name in OPERAND_ROWS + TREE_ROWS:
        for src, label in SOURCES.items():
            ref = "getfattr -R" if name in TREE_ROWS else "getfattr"
            items = checks.get((src, name), [])
            missed = [f"{text} ({value})" for text, value, ok in items
                      if not ok]
            if not items:
                verdict = "–"
            elif missed:
                verdict = "no: " + "; ".join(missed)
            else:
                verdict = "yes"
            print(f"| `{name}` | {label} | {wall[src, name]:.2f} µs "
                  f"| {cpu[src, name]:.2f} µs "
                  f"| {ratio(src, name, ref):.2f} | {verdict} |")


if __name__ == "__main__":
    main()
