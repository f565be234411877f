#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""size_table.py BUDGETS DIST VERSION [--check]

Prints the sizes of what scripts/dist.sh wrote to DIST against the budgets
of the file BUDGETS: per ABI the stripped libraries (read from inside the
AARs) and the probe, then each archive. With --check it also exits 1 when
a file is above its budget, is missing, or has no budget.
"""
import os
import sys
import zipfile

ABIS = ["arm64-v8a", "armeabi-v7a", "x86", "x86_64"]


def read_budgets(path, version):
    budgets = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                budgets[line[0].replace("@VERSION@", version)] = int(line[1])
    return budgets


def elf_sizes(dist, version):
    """(ELF name, ABI) -> size of the stripped file as it ships."""
    sizes = {}
    for aar, lib in ((f"mivoquorvane-{version}.aar", "libmivoquorvane.so"),
                     (f"mivoquorvane-diag-{version}.aar", "libmivoquorvane-diag.so")):
        path = os.path.join(dist, aar)
        if os.path.exists(path):
            with zipfile.ZipFile(path) as zf:
                for abi in ABIS:
                    name = f"jni/{abi}/{lib}"
                    if name in zf.namelist():
                        sizes[lib, abi] = zf.getinfo(name).file_size
    for abi in ABIS:
        path = os.path.join(dist, f"tarq-probe-{abi}")
        if os.path.exists(path):
            sizes["tarq-probe", abi] = os.path.getsize(path)
    return sizes


def main(argv):
    if len(argv) not in (4, 5) or (len(argv) == 5 and argv[4] != "--check"):
        sys.exit(__doc__)
    budgets_path, dist, version = argv[1:4]
    budgets = read_budgets(budgets_path, version)
    elves = ["libmivoquorvane.so", "libmivoquorvane-diag.so", "tarq-probe"]
    archives = [name for name in budgets if name not in elves]
    sizes = elf_sizes(dist, version)
    problems = []

    def judge(what, size, budget):
        if size is None:
            problems.append(f"{what}: missing")
            return "missing"
        if budget is None:
            problems.append(f"{what}: no budget in {budgets_path}")
            return f"{size}"
        if size > budget:
            problems.append(f"{what}: {size} bytes, above its budget of {budget}")
            return f"{size} OVER"
        return f"{size}"

    print(f"sizes in bytes, stripped (budgets: {os.path.relpath(budgets_path)}):")
    print(f"  {'ABI':<12}" + "".join(f"{e:>26}" for e in elves))
    for abi in ABIS:
        cells = [judge(f"{abi}/{e}", sizes.get((e, abi)), budgets.get(e)) for e in elves]
        print(f"  {abi:<12}" + "".join(f"{c:>26}" for c in cells))
    print(f"  {'budget':<12}" + "".join(f"{budgets.get(e, '-'):>26}" for e in elves))
    for name in archives:
        path = os.path.join(dist, name)
        size = os.path.getsize(path) if os.path.exists(path) else None
        print(f"  {name:<50}{judge(name, size, budgets[name]):>12}   budget {budgets[name]}")
    for problem in problems:
        print(f"FAIL: size: {problem}")
    if len(argv) == 5:
        if not problems:
            print("ok: size: every file within its budget")
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
