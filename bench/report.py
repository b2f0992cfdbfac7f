#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Prints the report of bench/e2e from the files it left in RESULTS: the
hyperfine exports of each round, the peak-memory samples and the
in-process benchmark's JSON output.

usage: report.py RESULTS FILES ROUNDS XARGS_CALLS BUILD_TYPE SANITIZED
"""
import json
import os
import platform
import statistics
import sys

COMMANDS = ["getnfs4acl", "getnfs4acl -q", "getnfs4acl -j", "floor",
            "floor_min", "getfattr"]
# With --baseline: the command of an earlier build, on sources A and B.
BASE = ["getnfs4acl (base)", "getnfs4acl -j (base)"]
# Source C: the delayed mount, special set only.
COMMANDS_C = ["getnfs4acl", "getnfs4acl -j", "getfattr", "getfattr -P 16"]
SOURCES = {
    "A": "nfs4aclfs over tmpfs (every call a FUSE round trip)",
    "B": "tmpfs, system.nfs4_acl_xdr served by bench/xattr_shim.so",
}
SETS = {"special": "special principals", "named": "named users and groups"}


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}"


def load_rounds(results, src, set_, rounds):
    """Per command, the list over rounds of (seconds, CPU seconds, user
    seconds)."""
    per = {}
    for r in range(1, rounds + 1):
        with open(os.path.join(results, f"time-{src}-{set_}-{r}.json")) as f:
            for res in json.load(f)["results"]:
                per.setdefault(res["command"], []).append(
                    (res["mean"], res["user"] + res["system"], res["user"]))
    return per


class Figures:
    """Medians over rounds; a ratio is taken within each round, where the
    commands ran side by side, and then its median over rounds."""

    def __init__(self, per, files):
        self.per, self.files = per, files

    def us_per_file(self, cmd):
        return self._median(cmd, 0)

    def cpu_per_file(self, cmd):
        return self._median(cmd, 1)

    def user_per_file(self, cmd):
        return self._median(cmd, 2)

    def _median(self, cmd, field):
        return (statistics.median(x[field] for x in self.per[cmd]) /
                self.files * 1e6)

    def ratios(self, cmd, base):
        return [a[0] / b[0] for a, b in zip(self.per[cmd], self.per[base])]

    def ratio(self, cmd, base):
        return statistics.median(self.ratios(cmd, base))

    def spread(self, cmd, base):
        rs = self.ratios(cmd, base)
        return f"{min(rs):.2f}-{max(rs):.2f}" if len(rs) > 1 else ""


def print_table(fig):
    print(f"    {'command':<20} {'us/file':>9} {'x floor_min':>12} "
          f"{'x getfattr':>11} {'CPU us/file':>12} {'of it user':>11}")
    for cmd in [c for c in COMMANDS + BASE if c in fig.per]:
        print(f"    {cmd:<20} {fig.us_per_file(cmd):9.2f} "
              f"{fig.ratio(cmd, 'floor_min'):12.2f} "
              f"{fig.ratio(cmd, 'getfattr'):11.2f} "
              f"{fig.cpu_per_file(cmd):12.2f} "
              f"{fig.user_per_file(cmd):11.2f}")


def print_table_c(fig):
    print(f"    {'command':<15} {'us/file':>9} {'x getfattr':>11} "
          f"{'x getfattr -P 16':>17} {'CPU us/file':>12}")
    for cmd in COMMANDS_C:
        print(f"    {cmd:<15} {fig.us_per_file(cmd):9.1f} "
              f"{fig.ratio(cmd, 'getfattr'):11.3f} "
              f"{fig.ratio(cmd, 'getfattr -P 16'):17.2f} "
              f"{fig.cpu_per_file(cmd):12.2f}")


def micro_figures(results):
    with open(os.path.join(results, "micro.json")) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if "per_entry" in b and not b.get("error_occurred"):
            out[b["name"]] = b["per_entry"] * 1e9  # ns
    return out


def print_micro(micro):
    rows = [("load", "load/{k}/{n}"),
            ("text compact", "text/compact/{k}/{n}"),
            ("text verbose", "text/verbose/{k}/{n}"),
            ("text numeric", "text/numeric/{k}/{n}"),
            ("decode+render", "decode_render/compact/{k}/{n}"),
            ("json written", "json_write/compact/{k}/{n}"),
            ("decode+json", "decode_json/{k}/{n}"),
            ("command text", "command_text/{k}/{n}"),
            ("command json", "command_json/{k}/{n}"),
            ("jansson build", "json_build/{k}/{n}"),
            ("jansson+dump", "json_dump/{k}/{n}")]
    print("In-process, ns per entry (ACLs of 1 / 8 / 128 entries; "
          "names through nss_wrapper):")
    print(f"    {'':<16} {'special':>22}   {'named':>22}")
    for label, pattern in rows:
        cells = []
        for k in ("special", "named"):
            vals = [micro.get(pattern.format(k=k, n=n)) for n in (1, 8, 128)]
            cells.append(" / ".join("-" if v is None else f"{v:.0f}"
                                    for v in vals))
        print(f"    {label:<16} {cells[0]:>22}   {cells[1]:>22}")


def rss_figures(results):
    samples = {}
    with open(os.path.join(results, "rss.txt")) as f:
        for line in f:
            mode, set_, count, kb = line.split()
            samples.setdefault((mode, set_, int(count)), []).append(int(kb))
    return {k: statistics.median(v) for k, v in samples.items()}


def rss_c_figures(results):
    samples = {}
    with open(os.path.join(results, "rss-c.txt")) as f:
        for line in f:
            mode, count, kb = line.split()
            samples.setdefault((mode, int(count)), []).append(int(kb))
    return {k: statistics.median(v) for k, v in samples.items()}


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__.strip())
    results, files, rounds, xargs_calls, build_type, sanitized = sys.argv[1:]
    files, rounds = int(files), int(rounds)

    print(f"Machine: {machine()}")
    print(f"Build: {build_type}" +
          (", sanitized (figures not meaningful)"
           if sanitized.upper() in ("ON", "1", "TRUE", "YES") else ""))
    print(f"{files} files per set, operands through xargs "
          f"({xargs_calls} invocation(s) per command), median of {rounds} "
          f"round(s); source B runs 5 times a round after a warm-up.")
    if files < 1000:
        print("With so few files start-up dominates: the figures below only "
              "show that everything runs.")
    print("floor: size query, read, stat, stat; floor_min: one read into "
          "2568 bytes, one stat;")
    print("getfattr -n system.nfs4_acl_xdr --only-values. "
          "CPU is user+system of the whole command (xargs included).")
    print()

    figs = {}
    for src, label in SOURCES.items():
        for set_, set_label in SETS.items():
            fig = Figures(load_rounds(results, src, set_, rounds), files)
            figs[src, set_] = fig
            print(f"Source {src}, {label}; {set_label}:")
            print_table(fig)
            print()

    fig_c = Figures(load_rounds(results, "C", "special", rounds), files)
    print("Source C, nfs4aclfs -o delay=200 (every request waits 200 us, as "
          "on a remote file system); special principals; getfattr -P 16 is "
          f"xargs -P 16 -n {(files + 15) // 16}, output in no set order:")
    print_table_c(fig_c)
    print()

    micro = micro_figures(results)
    print_micro(micro)
    print()

    rss = rss_figures(results)
    print("Peak resident memory of one getnfs4acl (KiB, median of 5):")
    for mode in ("text", "json"):
        for set_ in SETS:
            one, many = rss[mode, set_, 1], rss[mode, set_, files]
            print(f"    {mode:<5} {set_:<8} 1 operand: {one:8.0f}   "
                  f"{files} operands: {many:8.0f}   ratio {many / one:.3f}")
    rss_c = rss_c_figures(results)
    for mode in ("text", "json"):
        one, many = rss_c[mode, 1], rss_c[mode, files]
        print(f"    {mode:<5} C special 1 operand: {one:7.0f}   "
              f"{files} operands: {many:8.0f}   ratio {many / one:.3f}"
              "   (read ahead)")
    print()

    targets = []

    def target(text, value, ok, note=""):
        targets.append((ok, text, value, note))

    # The targets of the read path (README.md, "Performance").
    fig = figs["B", "special"]
    r = fig.ratio("getnfs4acl", "getfattr")
    target("B: text, special, faster than getfattr (< 1.00)", f"{r:.2f}",
           r < 1.0, fig.spread("getnfs4acl", "getfattr"))
    r = fig.ratio("getnfs4acl -j", "floor_min")
    target("B: -j, special, within 1.25 x floor_min", f"{r:.2f}", r <= 1.25,
           fig.spread("getnfs4acl -j", "floor_min"))
    named, special = figs["B", "named"], figs["B", "special"]
    r = named.us_per_file("getnfs4acl") / special.us_per_file("getnfs4acl")
    target("B: text, named (6 of 8 entries), within 1.50 x special text",
           f"{r:.2f}", r <= 1.5)
    fig = figs["A", "special"]
    for cmd in ("getnfs4acl", "getnfs4acl -j"):
        r = fig.ratio(cmd, "floor_min")
        target(f"A: {cmd[len('getnfs4acl'):].strip() or 'text'}, special, "
               f"within 1.05 x floor_min", f"{r:.2f}", r <= 1.05,
               fig.spread(cmd, "floor_min"))
    # The command's own path: decoding, then the lines or the document
    # into its buffer (bench_acl.cpp, bm_command).
    for label, pattern, limit in (
            ("decode + text", "command_text/special/{n}", 30),
            ("decode + JSON", "command_json/special/{n}", 50)):
        per_entry = [micro.get(pattern.format(n=n)) for n in (8, 128)]
        if None in per_entry:
            target(f"{label} within {limit} ns per entry", "missing", False)
        else:
            target(f"{label} within {limit} ns per entry (special, 8/128)",
                   " / ".join(f"{v:.0f} ns" for v in per_entry),
                   max(per_entry) <= limit)
    for mode in ("text", "json"):
        for set_ in SETS:
            r = rss[mode, set_, files] / rss[mode, set_, 1]
            target(f"peak memory, {mode}, {set_}: {files} operands "
                   f"<= 1.10 x 1 operand", f"{r:.3f}", r <= 1.10)
    # Read-ahead: the delayed source, and no cost where it does not pay.
    for cmd in ("getnfs4acl", "getnfs4acl -j"):
        r = fig_c.ratio(cmd, "getfattr")
        target(f"C: {cmd} at least 8 x faster than getfattr (<= 0.125)",
               f"{r:.3f} ({1 / r:.1f} x faster)", r <= 0.125,
               fig_c.spread(cmd, "getfattr"))
        r = fig_c.ratio(cmd, "getfattr -P 16")
        target(f"C: {cmd} no slower than xargs -P 16 getfattr (<= 1.00)",
               f"{r:.2f}", r <= 1.0, fig_c.spread(cmd, "getfattr -P 16"))
    for mode in ("text", "json"):
        r = rss_c[mode, files] / rss_c[mode, 1]
        target(f"peak memory, {mode}, C (read ahead): {files} operands "
               f"<= 1.10 x 1 operand", f"{r:.3f}", r <= 1.10)
    for src in ("A", "B"):
        fig = figs[src, "special"]
        for cmd in ("getnfs4acl", "getnfs4acl -j"):
            base = f"{cmd} (base)"
            if base not in fig.per:
                continue
            r = fig.ratio(cmd, base)
            target(f"{src}: {cmd} within 1.03 x the earlier build", f"{r:.3f}",
                   r <= 1.03, fig.spread(cmd, base))

    print("Targets:")
    for ok, text, value, note in targets:
        extra = f"  (rounds: {note})" if note else ""
        print(f"    [{'met' if ok else 'NOT MET':>7}] {text}: {value}{extra}")
    for src in SOURCES:
        fig = figs[src, "named"]
        print(f"    (named principals: {src}: text "
              f"{fig.ratio('getnfs4acl', 'floor_min'):.2f} x floor_min, "
              f"{fig.ratio('getnfs4acl', 'getfattr'):.2f} x getfattr; -j "
              f"{fig.ratio('getnfs4acl -j', 'floor_min'):.2f} x floor_min, "
              f"{fig.ratio('getnfs4acl -j', 'getfattr'):.2f} x getfattr)")
    met = sum(1 for t in targets if t[0])
    print(f"{met} of {len(targets)} targets met.")


if __name__ == "__main__":
    main()
