"""Turns the benchmark runs into one table with the ratios, printed and
written to docs/benchmarks.md with a description of the machine."""
import datetime
import json
import os
import platform
import sys


def rows_from(path):
    rows, idle = {}, None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "ROW":
                rows[parts[1]] = (float(parts[2]), float(parts[3]), int(parts[4]))
            elif parts and parts[0] == "IDLE":
                idle = (float(parts[1]), int(parts[2]))
    return rows, idle


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores, Linux %s, %s" % (
        model, os.cpu_count(), platform.release(), datetime.date.today().isoformat())


def main(run_dir, doc):
    rows, idle = rows_from(os.path.join(run_dir, "native.txt"))
    for extra in ("java.txt", "receive.txt"):
        more, _ = rows_from(os.path.join(run_dir, extra))
        rows.update(more)
    checks = json.load(open(os.path.join(run_dir, "checks.json")))["benchmarks"]

    lines = ["| row | what | median | p90 | calls |", "|---|---|---:|---:|---:|"]

    def add(name, what, key):
        median, p90, n = rows[key]
        lines.append("| %s | %s | %.1f µs | %.1f µs | %d |" % (name, what, median, p90, n))

    add("floor", "fresh socket, bind, SO_BROADCAST, send, receive", "floor")
    for n in (1, 4, 16):
        add("C export", "%d interface%s, real VM" % (n, "s" if n > 1 else ""), "c-export-%d" % n)
    add("Java entry", "tarqGetMacAddress from Java, 1 interface", "java-entry-1")
    add("pure Java", "DatagramChannel + Selector, 1 interface", "pure-java-1")
    for n in (1, 4, 16):
        add("table", "build + release, %d interface%s" % (n, "s" if n > 1 else ""), "table-%d" % n)
    flood_extra = rows["flood-queued-1000"][0] - rows["flood-queued-0"][0]
    lines.append("| flood | extra time to the match behind 1,000 queued foreign replies | %.1f µs "
                 "| | %d |" % (flood_extra, rows["flood-queued-1000"][2]))
    lines.append("| flood floor | the same 1,001 datagrams read by a bare recvfrom loop | %.1f µs "
                 "| %.1f µs | %d |" % rows["bare-recvfrom-1001"])
    lines.append("| idle | CPU per second waited, no device | %.1f µs | | %d |" % idle)
    for b in checks:
        lines.append("| checks | %s, per datagram | %.1f ns | | %d |"
                     % (b["name"].replace("BM_", ""), b["real_time"], b["iterations"]))

    entry, floor, pure = rows["java-entry-1"][0], rows["floor"][0], rows["pure-java-1"][0]
    per_if = (rows["table-16"][0] - rows["table-1"][0]) / 15
    c_export = rows["c-export-1"][0]
    ratios = [
        ("Java entry − floor", "%.1f µs" % (entry - floor), "≤ 25 µs (aim 15)"),
        ("C export − floor, timed alternately", "%.1f µs" % (c_export - floor), ""),
        ("Java entry / floor", "%.2f" % (entry / floor), ""),
        ("Java entry / pure Java", "%.2f" % (entry / pure), "≤ 0.6"),
        ("table per interface (1 → 16)", "%.1f µs" % per_if, "≤ 10 µs, linear"),
        ("table 4 / table 1, 16 / 1", "%.2f, %.2f" % (rows["table-4"][0] / rows["table-1"][0],
                                                       rows["table-16"][0] / rows["table-1"][0]),
         ""),
        ("idle CPU", "%.0f µs per s" % idle[0], "≤ 1000 µs per s"),
        ("flood, 1,000 replies", "%.0f µs" % flood_extra, "≤ 1000 µs"),
    ]
    ratio_lines = ["| measure | value | target |", "|---|---:|---|"]
    ratio_lines += ["| %s | %s | %s |" % r for r in ratios]

    text = "\n".join(lines) + "\n\n" + "\n".join(ratio_lines) + "\n"
    print(text)
    with open(doc, "w") as f:
        f.write("# Benchmarks\n\n")
        f.write("Made by `scripts/bench.sh` in the private test network, against a device that "
                "answers at once. Times are medians and 90th percentiles of timed calls after a "
                "warm-up; the machine is shared, so the ratios matter more than the times.\n\n")
        f.write("Machine: %s.\n\n" % machine())
        f.write("The floor and the 1-interface C export are timed alternately in one process, and "
                "so are the Java entry and pure Java in one VM; the two pairs run one after the "
                "other, so ratios across them carry the machine's drift between the runs.\n\n")
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
