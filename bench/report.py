#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""report.py RESULTS OUT.md: turns bench/run_lab.sh's results into docs/benchmarks.md.

Each row is a ratio of the library's median to its floor's median, both timed
in one process, alternated call by call; across repeats (separate processes)
the report gives the median ratio and its min-max.
"""
import collections
import datetime
import os
import platform
import statistics
import subprocess
import sys

results_path, out_path = sys.argv[1], sys.argv[2]

pairs = collections.defaultdict(list)   # (abi, row) -> [(lib, floor)]
values = collections.defaultdict(list)  # (abi, row) -> [(number, unit)]
for line in open(results_path):
    f = line.split()
    if len(f) >= 6 and f[2] == "PAIR":
        pairs[(f[0], f[3])].append((float(f[4]), float(f[5])))
    elif len(f) >= 6 and f[2] == "VALUE":
        values[(f[0], f[3])].append((float(f[4]), f[5]))

ABIS = ["x86_64", "x86"]
# row, what, against, target per ABI (None: report only), "<=" or ">="
ROWS = [
    ("c-export-native", "C export, 1 interface, plain JNIEnv, no VM", "C floor in that process",
     {"x86_64": 1.10, "x86": 1.10}),
    ("c-export-vm-plain", "C export, 1 interface, real VM, plain helper",
     "floor as a native method in that VM", {"x86_64": 1.25, "x86": 1.35}),
    ("java-entry-plain", "Java entry, 1 interface, same VM and helper", "the same in-VM floor",
     {"x86_64": 1.25, "x86": 1.35}),
    ("java-entry-reference", "Java entry, reference NetIFInfo, 1 interface",
     "the same in-VM floor", {"x86_64": 2.0, "x86": 2.0}),
    ("java-entry-reference-phone", "Java entry, reference NetIFInfo, a phone's 16 interfaces",
     "the same floor, on its Wi-Fi", {"x86_64": 3.0, "x86": 3.0}),
    ("java-entry-reference-down",
     "Java entry, reference NetIFInfo, 1 interface up and 15 down that keep their addresses",
     "the same in-VM floor", None),
    ("java-vs-pure", "Java entry vs pure Java, each in its own pass", "pure Java",
     {"x86_64": 0.5, "x86": 0.5}),
    ("table-1", "table build + release, 1 interface", "its system calls, in that process",
     {"x86_64": 1.2, "x86": 1.2}),
    ("table-4", "table build + release, 4 interfaces", "its system calls, in that process",
     {"x86_64": 1.2, "x86": 1.2}),
    ("table-16", "table build + release, 16 interfaces", "its system calls, in that process",
     {"x86_64": 1.2, "x86": 1.2}),
] + [(f"crowd-{n}", f"{n} device{'s' if n > 1 else ''} on one bridge, the searched one last",
      "a bare C scan from the same VM", {"x86_64": 1.05, "x86": 1.05})
     for n in (1, 10, 50, 100, 200)]


# The stages that each time one JNI step of a table build alone.
SINGLE_STEPS = {f"stage-{name}" for name in (
    "find-helper-class", "find-interface-class", "four-method-ids", "count", "fill", "name",
    "two-address-lookups", "exception-checks-x12")}


def ratio_cell(samples):
    ratios = [lib / floor for lib, floor in samples]
    return statistics.median(ratios), min(ratios), max(ratios)


def machine():
    model = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}"


def load():
    """The machine's load as the run ended: a shared machine makes every figure noisier."""
    try:
        one, five, fifteen = os.getloadavg()
    except OSError:
        return ""
    return (f"Load average as the run ended: {one:.1f}, {five:.1f} and {fifteen:.1f} over 1, 5 "
            "and 15 minutes.")


lines = [
    "# Benchmarks",
    "",
    f"Made by `scripts/bench.sh` on {datetime.date.today().isoformat()}, in the private test "
    f"network. Machine: {machine()}. {load()}",
    "",
    "## Why every floor is timed in the same process",
    "",
    "A round trip costs tens of microseconds here, and the same C code costs measurably more "
    "inside a JVM than outside it: the VM's threads, its safepoint polls and the native "
    "transitions slow every call that runs in its process, and a floor timed in another process "
    "(or in another pass, minutes earlier, on a shared machine) carries none of that and none of "
    "the machine's drift. So each row times the library and its floor in one process, alternated "
    "call by call, and divides the two medians: whatever the process and the machine add falls "
    "on both sides. The in-VM floors are native methods of the benchmark's own library, so they "
    "pay the same JNI transitions as the library. No timed process does any other I/O during a "
    "timed call (the devices write to files). Each row runs in separate processes, one per "
    "repeat, and the table gives the median ratio and its min-max across them.",
    "",
]
repeats = max((len(v) for v in pairs.values()), default=0)
for abi in ABIS:
    bits = "64" if abi == "x86_64" else "32"
    lines += [f"## {abi} ({bits}-bit build and VM), {repeats} repeats", "",
              "| row | against | target | ratio (median) | min-max | library | floor | met |",
              "|---|---|---:|---:|---:|---:|---:|---|"]
    for row, what, against, targets in ROWS:
        samples = pairs.get((abi, row))
        if not samples:
            lines.append(f"| {what} | {against} | | no result | | | | no |")
            continue
        med, lo, hi = ratio_cell(samples)
        lib = statistics.median(s[0] for s in samples)
        base = statistics.median(s[1] for s in samples)
        target = targets[abi] if targets else None
        if row.startswith("table-"):
            n = int(row.split("-")[1])
            lib_text, base_text = f"{lib / n:.2f} µs/if", f"{base / n:.2f} µs/if"
        else:
            lib_text, base_text = f"{lib:.1f} µs", f"{base:.1f} µs"
        met = "report" if target is None else ("yes" if med <= target else "no")
        target_text = "report" if target is None else f"≤ {target:.2f}"
        lines.append(f"| {what} | {against} | {target_text} | {med:.3f} | {lo:.3f}-{hi:.3f} | "
                     f"{lib_text} | {base_text} | {met} |")
    idle = values.get((abi, "idle-cpu"))
    if idle:
        cpu = idle[0][0]
        lines.append(f"| idle: CPU per second waited, no device | | ≤ 1000 µs | {cpu:.0f} µs | | | | "
                     f"{'yes' if cpu <= 1000 else 'no'} |")
    for row, what in (("checks-pairing-answer", "checks of a pairing answer"),
                      ("checks-refused-echo", "checks of a refused echo")):
        v = values.get((abi, row))
        if v:
            lines.append(f"| {what}, per datagram | | report | {v[0][0]:.1f} ns | | | | report |")
    lines.append("")
    stages = [(r, v[0][0]) for (a, r), v in sorted(values.items())
              if a == abi and r.startswith("stage-")]
    if stages:
        lines += [f"Where a one-interface table build's time goes in the {bits}-bit VM, with the "
                  "plain helper (in µs). Each JNI step is timed alone and hot, in a loop of its "
                  "own; jni-steps-hot is all of them together, the same way, and "
                  "jni-steps-after-round-trip the same steps right after a round trip, as they "
                  "run inside a real call:", ""]
        lines.append(", ".join(f"{r[len('stage-'):]} {v:.2f}" for r, v in stages) + ".")
        lines.append("")
        by_name = dict(stages)
        singles = sum(v for r, v in stages if r in SINGLE_STEPS)
        hot, cooled = by_name.get("stage-jni-steps-hot"), by_name.get("stage-jni-steps-after-round-trip")
        if hot and cooled and singles:
            lines += [f"So inside a real call the JNI steps cost {cooled / hot:.1f}× what they "
                      f"cost together and hot, and {cooled / singles:.1f}× the sum of the single "
                      "steps.", ""]

notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
if os.path.exists(notes):
    lines += [open(notes).read().rstrip(), ""]
open(out_path, "w").write("\n".join(lines))
print("\n".join(lines))
