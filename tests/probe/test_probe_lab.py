#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tarq-probe against tarq-device in the private test network.

  test_probe_lab.py PROBE DEVICE
  test_probe_lab.py --build REFERENCE DEVICE PROBE_COMMAND...

A table of device behaviours (BEHAVIOURS, with a row for each kind in
BEFORE), each checked through the probe's --json events (parsed as JSON):
its verdicts, its matches and its exit code. Then the probe's other cases,
the table of bad inputs (INPUT_ERRORS), and the device's own options:
concurrent delayed answers, --devices, a unicast --bind, --help and bad
options. Runs inside tests/netlab/netlab.sh only, on unittest: each test,
and each row of a table (a subTest), is one case of the report
(tests/support/unittest_report.py).

The second form runs another build of the probe (PROBE_COMMAND, such as
the phone probe's runner tests/bionic_shim/run_probe.sh ABI) through the
scenarios that every build must pass (those marked @every_build): the
same verdicts as the first form checks, and for its texts (--version,
--help, each bad option) what REFERENCE, the host's probe, prints.

To add a case: a row to a table, or a test_ method with a one-line
docstring that names what it checks.
"""
import collections
import functools
import json
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_report  # noqa: E402



def probe_and_device(argv):
    """(the probe's command, the device, the probe to compare texts with)."""
    if argv[1:2] == ["--build"] and len(argv) >= 5:
        return argv[4:], argv[3], [argv[2]]
    if len(argv) == 3:
        return [argv[1]], argv[2], [argv[1]]
    sys.exit(__doc__)


PROBE, DEVICE, REFERENCE = probe_and_device(sys.argv)
# Another build of the probe, held to the host's: only the scenarios that
# every build must pass, and the texts compared with REFERENCE's.
OTHER_BUILD = sys.argv[1] == "--build"
# MIVO_PROBE_LAB_PLANT=wrong-verdict, the lab's own negative case: one
# scenario expects another verdict than the probe gives, and must fail.
PLANTED = os.environ.get("MIVO_PROBE_LAB_PLANT") == "wrong-verdict"
QUERY = b"KAVRO" + bytes([0x51, 0x03, 0x00, 0x00, 0x50, 0, 0, 0, 0])

# Under an emulator (qemu-user; the probe runs under it, the devices run
# natively) and with the sanitizers, every tool starts and runs many times
# slower, and more so on two busy cores.
EMULATED = os.environ.get("MIVO_UNDER_EMULATOR") == "1"
SANITIZED = "ASAN_OPTIONS" in os.environ
# How long a tool may take before a check calls it hung. The checks that
# use it are of what happens, not of when: it is there to end a run that
# would never end, so it is generous, and more so where tools run slower.
HANG_S = 180 if EMULATED or SANITIZED else 60


class Device:
    """A tarq-device in a namespace; waits until it listens."""

    def __init__(self, ns, *args):
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", ns, DEVICE, "--lifetime-ms", "60000", *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # A device that neither listens nor exits is ended, so that the read
        # below sees the end of its output.
        guard = threading.Timer(HANG_S, self.proc.kill)
        guard.start()
        try:
            self.first_line = self.proc.stdout.readline()
        finally:
            guard.cancel()
        if not self.first_line.startswith("listening"):
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"device did not start: {self.first_line!r}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def run(argv, **kwargs):
    """Runs a tool to its end (as subprocess.run, its output as text), within
    the hang guard."""
    kwargs.setdefault("capture_output", "stdout" not in kwargs)
    return subprocess.run(argv, text=True, timeout=HANG_S, **kwargs)


STRICT_JSON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                           "strict_json.pl")


def lone_surrogates(value):
    """The strings in VALUE (parsed JSON) that hold a lone surrogate, which
    Python's json reads from an escape such as \\udcff without a word."""
    if isinstance(value, dict):
        return [s for v in value.values() for s in lone_surrogates(v)]
    if isinstance(value, list):
        return [s for v in value for s in lone_surrogates(v)]
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return [value]
    return []


def strict_events(text):
    """The probe's --json lines as events, read as strict readers read them:
    every line by Perl's JSON::PP (tests/support/strict_json.pl), and by
    Python's json with no lone surrogate left in a string."""
    checked = subprocess.run(["perl", STRICT_JSON, "--lines", "/dev/stdin"],
                             input=text.encode("utf-8"), capture_output=True, timeout=HANG_S)
    check(checked.returncode == 0, checked.stdout.decode(errors="replace"))
    events = [json.loads(line) for line in text.splitlines()]
    bad = lone_surrogates(events)
    check(bad == [], f"lone surrogates in {bad!r}")
    return events


def probe(*args):
    """Runs the probe with --json; returns (exit code, events)."""
    done = run([*PROBE, "--json", *args])
    return done.returncode, strict_events(done.stdout)


def datagrams(events, round_=None):
    return [e for e in events if e["event"] == "datagram" and (round_ is None or e["round"] == round_)]


def summary_of(events, interface="pq1"):
    return [e for e in events if e["event"] == "summary" and e["interface"] == interface]


def device_events(events):
    return {e["mac"]: e for e in events if e["event"] == "device"}


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def ip(*args, ns=None):
    prefix = ["ip", "-n", ns] if ns else ["ip"]
    subprocess.run([*prefix, *args], check=True, timeout=HANG_S)


def wait_until_up(links):
    """Waits, within the hang guard, until every one of LINKS carries frames
    (`ip -br` names a veth NAME@PEER)."""
    deadline = time.monotonic() + HANG_S
    while True:
        rows = (line.split() for line in run(["ip", "-br", "link", "show"]).stdout.splitlines())
        states = {row[0].split("@")[0]: row[1] for row in rows}
        down = [n for n in links if states.get(n) != "UP"]
        if not down:
            return
        check(time.monotonic() < deadline, f"never came up: {down}")
        time.sleep(0.05)


def drop_broadcasts_in(ns):
    script = ("table ip nobroadcast {\n chain input {\n"
              "  type filter hook input priority 0\n  meta pkttype broadcast drop\n }\n}\n")
    subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=script, text=True,
                   check=True, timeout=HANG_S)


def open_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("198.18.1.1", 0))
    return s


# ---- the lab's parts -------------------------------------------------------

class Part:
    """MIVO_PROBE_LAB_SHARD=K/N runs part K (from 1) of N, so that CTest can
    run the lab as N tests at once, each in its own lab: every N-th test,
    and every N-th row of each table that each_row shares out."""

    def __init__(self, setting):
        self.k, self.n = (int(n) for n in setting.split("/"))

    def owns(self, index):
        return index % self.n == self.k - 1


PART = Part(os.environ.get("MIVO_PROBE_LAB_SHARD", "1/1"))
_shared_tables = []


def each_row(table, label=lambda row: row[0]):
    """Runs the decorated check once for each row of TABLE (a subTest named
    LABEL(row)), with the row's fields as its arguments. The lab's parts
    share the rows out, each table starting at the next part."""
    offset = len(_shared_tables)
    _shared_tables.append(table)

    def decorate(check_row):
        @functools.wraps(check_row)
        def test(self):
            for index, row in enumerate(table):
                if PART.owns(offset + index):
                    with self.subTest(label(row)):
                        check_row(self, *row)

        test.rows_shared = True
        return test

    return decorate


def every_build(test):
    """Marks a scenario that every build of the probe runs (--build)."""
    test.every_build = True
    return test


def this_part(case):
    """The tests of CASE (a TestCase class) that this part runs: for another
    build, those marked @every_build; with a planted fault, its one test."""
    names = unittest.TestLoader().getTestCaseNames(case)
    if OTHER_BUILD:
        names = [n for n in names if getattr(getattr(case, n), "every_build", False)]
    if PLANTED:
        names = ["test_behaviour"]
    shared = [n for n in names if getattr(getattr(case, n), "rows_shared", False)]
    whole = [n for n in names if n not in shared]
    return unittest.TestSuite([case(n) for n in shared] +
                              [case(n) for i, n in enumerate(whole) if PART.owns(i)])


# ---- the probe against device behaviours -----------------------------------

def pairing(mac, id_, match):
    return {"verdict": "pairing-answer", "mac": mac, "id": id_, "match": match}


def verdict_of(d):
    keys = ("verdict", "rule", "payload", "mac", "id", "match", "echo")
    return {k: d[k] for k in keys if k in d}


MAC = "02:00:00:00:00:11"
REAL = pairing(MAC, "probe-id", True)
# What the probe must say of each kind of datagram that --before sends.
BEFORE = {
    "echo": {"verdict": "refused", "rule": "wrong-letter", "echo": True},
    "byte10": {"verdict": "refused", "rule": "nonzero-bytes-10-11"},
    "byte11": {"verdict": "refused", "rule": "nonzero-bytes-10-11"},
    "bytes6-9": {"verdict": "refused", "rule": "echoed-bytes-differ"},
    "short13": {"verdict": "refused", "rule": "too-short"},
    "len85": {"verdict": "reply", "rule": "payload-not-86-bytes", "payload": 85},
    "len87": {"verdict": "reply", "rule": "payload-not-86-bytes", "payload": 87},
    "len200": {"verdict": "reply", "rule": "payload-not-86-bytes", "payload": 200},
    "oversize": {"verdict": "reply", "rule": "payload-not-86-bytes", "payload": 400},
    # 1400 bytes, of which a discovery reads 511.
    "huge": {"verdict": "reply", "rule": "payload-not-86-bytes", "payload": 497},
    "other-id": pairing(MAC, "probe-id-not-0", False),
}
if PLANTED:
    BEFORE = {"byte10": BEFORE["short13"]}
FLOOD = [pairing(MAC, f"probe-id-not-{i}", False) for i in range(1, 6)] + [REAL]
# (name, the device's options, the probe's exit, for rounds 1 to 3 the
# verdicts the probe must report, in order)
BEHAVIOURS = [
    *((f"--before {kind}", ["--before", kind], 0, [[said, REAL]] * 3)
      for kind, said in BEFORE.items()),
    ("a device that answers", [], 0, [[REAL]] * 3),
    ("--silent", ["--silent"], 1, [[], [], []]),
    ("--ignore 2", ["--ignore", "2"], 0, [[], [], [REAL]]),
    ("--flood 5", ["--flood", "5"], 0, [FLOOD] * 3),
][:1 if PLANTED else None]
# The calls whose rounds are judged one by one last 600 ms, so their last
# round lasts 120 ms, less what the first two overran. Under an emulator on
# two busy cores the probe itself can be held that long, and the last
# round's answers were seen unread (with ASan under qemu-arm): there those
# calls last 1500 ms, so that their last round lasts over a second. The
# queries, the rounds and what each round must hold are the same.
CALL_MS = "1500" if EMULATED else "600"
ON_PQ1 = ("--interface", "pq1", "--id", "probe-id", "--timeout", CALL_MS)

# Under an emulator (qemu-user, with ASan in one tree, on a loaded machine),
# when a datagram is read and when the probe ends say more about the host's
# scheduler than about the probe: a read stamped 352 ms into the 320 ms
# round 2 was seen there on two busy cores. So the time bounds of the flood
# below hold in the native runs (every host tree) only, and so does the size
# of the flood, as the devices run under the emulator too (766 datagrams in
# place of over 1000 were seen there); under an emulator the flood must
# still come and be judged, and the probe must end, with its verdict.
TIMED_BOUNDS = not EMULATED

# (arguments, what the first line of stderr says): setup and usage errors.
SETUP_AND_USAGE_ERRORS = [
    (["--interface", "nosuch0"], "no such interface: 'nosuch0'"),
    (["--bogus"], "unknown option '--bogus'"),
    (["--timeout", "soon"], "bad --timeout"),
]
# (the device's identifier in hex, the --id that matches it, if any, the
# identifier as --json's text shows it): each byte of ill-formed UTF-8 is
# U+FFFD there, and only the hex keeps the bytes.
IDENTIFIERS = [
    ("636166c3a9", "café", "café"),
    ("636166e9", None, "caf\ufffd"),
    ("ff", None, "\ufffd"),
    # An encoded surrogate, then a cut four-byte sequence.
    ("eda080f09f93", None, "\ufffd" * 6),
    ("0a1b225c", "\n\x1b\"\\", "\n\x1b\"\\"),
]
# (the addresses given to pm, in order; the addresses the probe must query
# from): only 198.18.20.1 reaches the device.
ADDRESS_ORDERS = [
    (["198.18.21.1/24", "198.18.20.1/24"], ["198.18.21.1", "198.18.20.1"]),
    (["198.18.20.1/24", "198.18.21.1/24"], ["198.18.20.1", "198.18.21.1"]),
    (["198.18.22.1/32", "198.18.20.1/24"], ["198.18.20.1"]),
]
# Each refused before anything is sent, with a one-line reason that names
# the option and what it got, quoted alike by both tools: (tool, arguments,
# what the reason says). A usage error then points at --help (and prints no
# usage); a setup error (SETUP_ERRORS: the system has no such interface) is
# the one line alone.
SETUP_ERRORS = {("--interface", "nosuch0"), ("--interface", "lo")}
INPUT_ERRORS = [
    (PROBE, ["--interface", "nosuch0"], "no such interface: 'nosuch0' (--interface)"),
    (PROBE, ["--timeout", "soon"], "bad --timeout: 'soon' (a whole number from 0 to 3600000)"),
    (PROBE, ["--timeout=soon"], "bad --timeout: 'soon' (a whole number from 0 to 3600000)"),
    (PROBE, ["--timeout="], "bad --timeout: '' (a whole number"),
    (PROBE, ["--timeout"], "missing value for --timeout"),
    (PROBE, ["--rounds", "0"], "bad --rounds: '0' (a whole number from 1 to 10)"),
    (PROBE, ["--unicast", "198.18.1"], "bad --unicast: '198.18.1'"),
    # A query to a broadcast or multicast address is no unicast query.
    (PROBE, ["--unicast", "198.18.1.255"], "bad --unicast: '198.18.1.255': it is the broadcast "
     "address of 'pq1', not a device's own address"),
    (PROBE, ["--unicast", "255.255.255.255"],
     "bad --unicast: '255.255.255.255': it is the limited broadcast address"),
    (PROBE, ["--unicast", "224.0.0.1"], "bad --unicast: '224.0.0.1': it is a multicast address"),
    (PROBE, ["--unicast", "239.255.255.250"], "it is a multicast address"),
    (PROBE, ["--unicast", "0.0.0.0"], "bad --unicast: '0.0.0.0': it is the unspecified address"),
    (PROBE, ["--bogus"], "unknown option '--bogus'"),
    (PROBE, ["--bogus=1"], "unknown option '--bogus'"),
    (PROBE, ["-id", "x"], "unknown option '-id': did you mean --id?"),
    (PROBE, ["--json=yes"], "--json takes no value (got 'yes')"),
    (PROBE, ["--interface", "lo"], "--interface 'lo' has no IPv4 address with a broadcast"),
    # A quote, a backslash and a control byte, shown alike by both tools.
    (PROBE, ["--timeout", "a'\\\x1b"], "bad --timeout: 'a\\'\\\\\\x1b' (a whole number"),
    (DEVICE, ["--port", "a'\\\x1b"], "bad --port: 'a\\'\\\\\\x1b' (a whole number"),
    (DEVICE, ["--ids", "a,b"], "--ids gives 2 identifiers: add --devices 2"),
    (DEVICE, ["--devices", "3", "--ids", "a"],
     "--ids gives 1 identifier for --devices 3: give one per device"),
    (DEVICE, ["--silent=1"], "--silent takes no value (got '1')"),
    (DEVICE, ["--port=0"], "bad --port: '0' (a whole number from 1 to 65535)"),
    (DEVICE, ["--delay-ms"], "missing value for --delay-ms"),
    (DEVICE, ["-mac", "02:00:00:00:00:01"], "unknown option '-mac': did you mean --mac?"),
    (DEVICE, ["--port", "70000"], "bad --port: '70000' (a whole number from 1 to 65535)"),
    (DEVICE, ["--port", "65536"], "bad --port: '65536'"),
    (DEVICE, ["--port", "0"], "bad --port: '0'"),
    (DEVICE, ["--reply-port", "-1"], "bad --reply-port: '-1'"),
    (DEVICE, ["--delay-ms", "1.5"], "bad --delay-ms: '1.5'"),
    (DEVICE, ["--devices", "0"], "bad --devices: '0' (a whole number from 1 to 1000)"),
    (DEVICE, ["--mac", "02:00:00:00:00:01junk"], "bad --mac: '02:00:00:00:00:01junk'"),
    (DEVICE, ["--mac", "2:0:0:0:0:1"], "bad --mac: '2:0:0:0:0:1'"),
    (DEVICE, ["--mac", "02:00:00:00:00:0g"], "bad --mac"),
    (DEVICE, ["--id-hex", " a b"], "bad --id-hex: ' a b' (pairs of hex digits"),
    (DEVICE, ["--id-hex", "-1-1"], "bad --id-hex: '-1-1'"),
    (DEVICE, ["--id-hex", "abc"], "bad --id-hex: 'abc'"),
    (DEVICE, ["--before", "echo,bogus"], "unknown --before kind: 'bogus' (one of echo,"),
    (DEVICE, ["--bind", "198.18.1.300"], "bad --bind: '198.18.1.300'"),
]


# (the device's identifier, the probe's exit with --id ''): the empty
# identifier matches a device whose identifier field is empty (an
# unconfigured one), as the library matches it, and no other.
EMPTY_ID = [("", 0), ("configured", 1)]
# (--rounds, --timeout, what the start line adds): the rounds before the
# last wait their fixed times whatever the timeout.
LEAST_WAITS = [
    ("3", "0", ", timeout 0 ms, but waits 480 ms: rounds 1 to 2 wait 160 ms, doubling, "
     "whatever the timeout"),
    ("2", "100", ", timeout 100 ms, but waits 160 ms: round 1 waits that long whatever the "
     "timeout"),
    ("3", "480", ", timeout 480 ms\n"),
    ("1", "0", ", timeout 0 ms\n"),
]
# (the probe's extra arguments, what each port 3289 line says of the query
# it answers, unicast_too in --json): every query leaves from this host's
# address, so an answer to the fixed port cannot tell a broadcast query
# from a unicast one to the same device.
FIXED_PORT_QUERIES = [
    ([], ", an answer to a broadcast query sent to the discovery port", False),
    (["--unicast", "198.18.1.2"], ", an answer to a broadcast or a unicast query (this port "
     "cannot tell which) sent to the discovery port", True),
]
# An interface name that would clear the terminal and reverse its colours.
HOSTILE_NAME = "\x1b[2J\x1b[7mx"
HOSTILE_NAME_SHOWN = "\\x1b[2J\\x1b[7mx"
# More broadcast-capable links than the probe's watch list holds inline.
MANY_LINKS = 70


def tool_name(tool):
    return "tarq-probe" if tool == PROBE else "tarq-device"


def command_of(tool):
    return PROBE if tool == PROBE else [tool]


def same_as_reference(args, done):
    """Checks that the probe under test ended as REFERENCE does with ARGS:
    the same exit, standard output and error. The host's own run is its
    own reference."""
    if not OTHER_BUILD:
        return
    seen = run([*REFERENCE, *args])
    check((done.returncode, done.stdout, done.stderr) == (seen.returncode, seen.stdout, seen.stderr),
          f"{args}: exit {done.returncode}, {done.stdout!r}, {done.stderr!r}; the host's probe: "
          f"exit {seen.returncode}, {seen.stdout!r}, {seen.stderr!r}")


def command_line(tool, args):
    """TOOL ARGS as a shell would read them, control bytes shown escaped."""
    line = shlex.join([tool_name(tool), *args])
    return "".join(c if c.isprintable() else f"\\x{ord(c):02x}" for c in line)


class ProbeLab(unittest.TestCase):
    """The probe, and the device it is tried against, in the lab."""

    # ---- the probe against device behaviours ---------------------------------

    @every_build
    @each_row(BEHAVIOURS)
    def test_behaviour(self, name, device_args, expect_exit, per_round):
        """a device behaviour, round by round"""
        with Device("dev1", "--mac", MAC, "--id", "probe-id", *device_args):
            code, events = probe(*ON_PQ1)
        check(code == expect_exit, f"exit {code}, expected {expect_exit}")
        for round_, expected in enumerate(per_round, start=1):
            got = [verdict_of(d) for d in datagrams(events, round_)]
            check(got == expected, f"round {round_}: {got}")
        summary = [e for e in events if e["event"] == "summary"]
        check(len(summary) == 1 and summary[0]["sent"] == 3, f"summary {summary}")
        result = events[-1]
        check(result["event"] == "result" and result["exit"] == expect_exit, f"result {result}")

    def test_delayed(self):
        """--delay-ms 200"""
        with Device("dev1", "--mac", MAC, "--id", "probe-id", "--delay-ms", "200"):
            code, events = probe(*ON_PQ1)
        check(code == 0, f"exit {code}")
        check(datagrams(events, 1) == [], "an answer before its delay")
        # The first query's answer lands in round 2, 200 ms after it was sent.
        check(verdict_of(datagrams(events, 2)[0]) == REAL, f"round 2: {datagrams(events, 2)}")

    def test_two_devices(self):
        """two devices on one bridge"""
        with Device("dev3-1", "--mac", "02:00:00:00:00:31", "--id", "first"), \
                Device("dev3-2", "--mac", "02:00:00:00:00:32", "--id", "second"):
            code, events = probe("--interface", "pq3", "--id", "second", "--timeout", "600",
                                 "--rounds", "1")
        got = sorted((d["from"], d["id"], d["match"]) for d in datagrams(events))
        check(got == [("198.18.3.11", "first", False), ("198.18.3.12", "second", True)], f"{got}")
        check(code == 0, f"exit {code}")

    @every_build
    def test_fixed_reply_port(self):
        """a device that answers to a fixed port"""
        with Device("dev1", "--mac", MAC, "--id", "probe-id", "--reply-port", "3289"):
            code, events = probe(*ON_PQ1)
        check(code == 1, f"exit {code}: an answer the library cannot see is no match")
        check(datagrams(events) == [], "an answer reached the query's port")
        fixed = [e for e in events if e["event"] == "fixed-port"]
        check(len(fixed) == 3 and all(e["id"] == "probe-id" and e["from"] == "198.18.1.2"
                                      for e in fixed), f"{fixed}")

    @every_build
    def test_no_id(self):
        """without --id, any pairing answer"""
        with Device("dev1", "--mac", MAC, "--id", "anything"):
            code, events = probe("--interface", "pq1", "--timeout", "300", "--first")
        check(code == 0, f"exit {code}: any pairing answer counts without --id")
        check(len(datagrams(events)) == 1, "--first stops at the first answer")
        check("match" not in datagrams(events)[0], "no match is judged without --id")
        result = events[-1]
        check((result["cause"], result["devices"], result["why"]) ==
              ("devices-answered", 1, "1 device answered, each listed once"), f"{result}")

    @every_build
    def test_listing(self):
        """without --id, each device that answered is listed once"""
        # Without --id the probe lists each device that answered once, for the
        # whole timeout. dev-b answers 60 ms after dev-a; the checks hold
        # whichever is heard first.
        with Device("dev3-1", "--mac", "02:00:00:00:00:a1", "--id", "dev-a"), \
                Device("dev3-2", "--mac", "02:00:00:00:00:b2", "--id", "dev-b", "--delay-ms", "60"):
            code, events = probe("--interface", "pq3", "--timeout", "1000")
            text = run([*PROBE, "--interface", "pq3", "--timeout", "1000"]).stdout.splitlines()
        listed = device_events(events)
        common = {"event": "device", "port": 3289, "interface": "pq3", "address": "198.18.3.1",
                  "answers": 3}
        check(listed == {
            "02:00:00:00:00:a1": {**common, "mac": "02:00:00:00:00:a1", "id": "dev-a",
                                  "id_hex": "6465762d61", "from": "198.18.3.11"},
            "02:00:00:00:00:b2": {**common, "mac": "02:00:00:00:00:b2", "id": "dev-b",
                                  "id_hex": "6465762d62", "from": "198.18.3.12"},
        } and len([e for e in events if e["event"] == "device"]) == 2, f"{listed}")
        result = events[-1]
        check(code == 0 and result["cause"] == "devices-answered" and result["devices"] == 2 and
              result["why"] == "2 devices answered, each listed once", f"{result}")
        check(result["elapsed_ms"] >= 999, f"ended before its timeout: {result}")
        lines = sorted(line for line in text if line.startswith("device "))
        check(lines == [
            'device 02:00:00:00:00:a1 "dev-a" (hex 6465762d61)  from 198.18.3.11:3289  '
            'on pq3 198.18.3.1  3 answers',
            'device 02:00:00:00:00:b2 "dev-b" (hex 6465762d62)  from 198.18.3.12:3289  '
            'on pq3 198.18.3.1  3 answers'], f"{text}")
        check(text[-1] == "result: answered: 2 devices answered, each listed once", f"{text[-1]}")

    def test_listing_bound(self):
        """the listing stops at 64 devices and says so"""
        # 70 devices: the first 64 are listed, the others' answers only counted.
        with Device("dev1", "--devices", "70", "--mac", "02:00:00:00:01:00"):
            code, events = probe("--interface", "pq1", "--timeout", "1000", "--rounds", "1")
        result = events[-1]
        check(len(device_events(events)) == 64 and result["devices"] == 64 and
              result["unlisted_answers"] == 6 and code == 0, f"{result}")
        check(result["why"] == "more than 64 devices answered: the first 64 are listed, and 6 "
              "answers from the others are not", f"{result}")

    def test_name_equals_value(self):
        """every option takes --name=value"""
        with Device("dev1", "--mac=" + MAC, "--id=probe-id", "--delay-ms=1"):
            code, events = probe("--interface=pq1", "--id=probe-id", "--timeout=300", "--rounds=2",
                                 "--unicast=198.18.1.2")
        check(code == 0 and events[0]["timeout_ms"] == 300 and events[0]["rounds"] == 2,
              f"{events[0]}")
        check({s["interface"]: s["matches"] for s in events if s["event"] == "summary"} ==
              {"pq1": 2, "unicast": 2}, f"{events}")
        check(datagrams(events)[0]["mac"] == MAC, f"{datagrams(events)}")

    @every_build
    def test_setup_and_usage_errors(self):
        """setup and usage errors exit 2 with a one-line reason"""
        for args, says in SETUP_AND_USAGE_ERRORS:
            with self.subTest(" ".join(args)):
                done = run([*PROBE, *args])
                check(done.returncode == 2, f"{args}: exit {done.returncode}")
                check(says in done.stderr.splitlines()[0], f"{args}: {done.stderr.splitlines()[0]}")
        with self.subTest("--help"):
            done = run([*PROBE, "--help"])
            check(done.returncode == 0 and "--interface" in done.stdout, "--help")
            same_as_reference(["--help"], done)

    @every_build
    def test_version(self):
        """--version names the project's version, as the host's probe does"""
        done = run([*PROBE, "--version"])
        check(done.returncode == 0 and re.fullmatch(r"tarq-probe \d+\.\d+\.\d+\S*\n", done.stdout),
              f"exit {done.returncode}: {done.stdout!r}")
        same_as_reference(["--version"], done)

    def test_refused_apart_from_replies(self):
        """the summary counts refused datagrams apart from replies"""
        with Device("dev1", "--mac", MAC, "--id", "probe-id", "--before", "echo,short13,len87"):
            code, events = probe(*ON_PQ1)
        (s,) = summary_of(events)
        got = {k: s[k] for k in ("datagrams", "refused", "replies", "answers", "matches")}
        check(got == {"datagrams": 12, "refused": 6, "replies": 6, "answers": 3, "matches": 3},
              f"{got}")

    def test_interface_line_and_repeats(self):
        """the interface line shows the prefix; a repeated --interface counts once"""
        with Device("dev1", "--mac", MAC, "--id", "probe-id"):
            code, events = probe("--interface", "pq1", "--interface", "pq1", "--id", "probe-id",
                                 "--timeout", "300")
            text = run([*PROBE, "--interface", "pq1", "--id", "probe-id", "--timeout",
                        "300"]).stdout
        start = events[0]
        check(start["interfaces"] == [{"interface": "pq1", "address": "198.18.1.1", "prefix": 24,
                                       "broadcast": "198.18.1.255"}], f"{start}")
        check(len(summary_of(events)) == 1 and summary_of(events)[0]["sent"] == 3,
              "a repeated --interface is queried once")
        check("  pq1: from 198.18.1.1/24 to 198.18.1.255:3289" in text.splitlines(), text)

    def test_identifiers_in_json(self):
        """--json keeps UTF-8 identifiers, and ill-formed bytes readable to strict readers"""
        # A device's identifier comes back as text that every JSON reader
        # takes (probe() reads it strictly), and exactly as hex.
        for hex_id, wanted, text in IDENTIFIERS:
            with self.subTest(hex_id):
                with Device("dev1", "--mac", MAC, "--id-hex", hex_id):
                    args = ["--interface", "pq1", "--timeout", "300", "--first"]
                    if wanted:
                        args += ["--id", wanted]
                    code, events = probe(*args)
                (d,) = datagrams(events)
                check(d["id_hex"] == hex_id, f"{d}")
                check(d["id"] == text, f"{d}")
                if wanted:
                    check(d["match"] and code == 0, f"{d}")

    def test_long_id_warning(self):
        """an --id over 80 bytes warns that only 80 are compared"""
        long_id = "L" * 90
        with Device("dev1", "--mac", MAC, "--id", long_id[:80]):
            done = run([*PROBE, "--interface", "pq1", "--id", long_id, "--timeout", "300",
                        "--first"])
        check("warning: --id is 90 bytes; only its first 80 are compared" in done.stderr,
              done.stderr)
        check(done.returncode == 0, f"exit {done.returncode}: the first 80 bytes match")

    def test_fixed_port_taken(self):
        """the fixed-port check says when port 3289 is taken"""
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken.bind(("0.0.0.0", 3289))
        try:
            with Device("dev1", "--mac", MAC, "--id", "probe-id", "--port", "3290"):
                code, events = probe("--interface", "pq1", "--timeout", "200", "--rounds", "1")
            text = run([*PROBE, "--interface", "pq1", "--timeout", "0", "--rounds", "1"]).stdout
        finally:
            taken.close()
        (u,) = [e for e in events if e["event"] == "fixed-port-unavailable"]
        check(u["errno_name"] == "EADDRINUSE" and u["port"] == 3289, f"{u}")
        check("port 3289: cannot listen (Address already in use)" in text, text)

    @every_build
    def test_interrupted(self):
        """SIGINT prints the summary and the result so far"""
        # The probe would wait ten minutes: ending far sooner, and saying it
        # was interrupted, is what SIGINT did.
        with Device("dev1", "--mac", MAC, "--id", "probe-id"):
            proc = subprocess.Popen([*PROBE, "--json", "--interface", "pq1", "--id", "probe-id",
                                     "--timeout", "600000"], stdout=subprocess.PIPE, text=True)
            try:
                start = json.loads(proc.stdout.readline())
                check(start["event"] == "start", f"{start}")
                # SIGINT is blocked outside the probe's waits, so it lands in one.
                proc.send_signal(signal.SIGINT)
                out, _ = proc.communicate(timeout=HANG_S)
            finally:
                proc.kill()
                proc.wait()
        events = [start] + strict_events(out)
        result = events[-1]
        check(result["event"] == "result" and result["interrupted"] and
              result["elapsed_ms"] < HANG_S * 1000, f"{result}")
        check(len(summary_of(events)) == 1, "no summary after Ctrl-C")
        check(proc.returncode == result["exit"], f"exit {proc.returncode}")

    def test_hostile_devices(self):
        """the probe ends within its budget under four --hostile devices"""
        # Four devices that flood every socket that queries them, on all three
        # links. Each round must end within its budget plus the 2 ms grace (and
        # the time of one bounded wake), so the whole probe within its timeout.
        # What starting the probe costs alone (seconds under an emulator with a
        # sanitizer), so that the bound from outside measures the probe's run.
        started = time.monotonic()
        run([*PROBE, "--version"], stdout=subprocess.DEVNULL, check=True)
        start_ms = (time.monotonic() - started) * 1000
        devices = [Device(ns, "--hostile") for ns in ("dev1", "dev2", "dev3-1", "dev3-2")]
        try:
            with tempfile.TemporaryFile("w+") as out:
                started = time.monotonic()
                run([*PROBE, "--json", "--id", "probe-id", "--timeout", "600"], stdout=out)
                wall_ms = (time.monotonic() - started) * 1000
                out.seek(0)
                text = out.read()
        finally:
            # The devices flood until they are stopped, each on a core of its
            # own: stopped before the probe's tens of thousands of lines are
            # read, they leave the machine to the other tests meanwhile.
            for d in devices:
                d.__exit__()
        events = strict_events(text)
        result = events[-1]
        flood = datagrams(events)
        print(f"     hostile: {len(flood)} datagrams judged, probe ended at "
              f"{result['elapsed_ms']} ms (wall {wall_ms:.0f} ms)")
        check(len(flood) > (1000 if TIMED_BOUNDS else 0), f"only {len(flood)} datagrams: no flood")
        check(result["exit"] == 1 and result["cause"] in ("other-identifier", "malformed-replies"),
              f"{result}")
        rounds = [d["round"] for d in flood]
        check(rounds == sorted(rounds), "a datagram judged in a round that had ended")
        # Under an emulator, that the probe ended at all (within the hang
        # guard) is what is checked: its times there are the host's.
        if not TIMED_BOUNDS:
            return
        # From outside, with the process's start and socket setup, and its
        # exit: with the sanitizers, LeakSanitizer's scan at exit, which on a
        # loaded machine was seen to take over 250 ms.
        allowance = 1500 if SANITIZED else 250
        check(wall_ms < start_ms + 600 + allowance,
              f"exited after {wall_ms:.0f} ms (a start takes {start_ms:.0f} ms)")
        # 600 ms, three grace periods, and a wide allowance for the scheduler:
        # wider with the sanitizers, where judging each read costs more and
        # the four flooding devices share two busy cores with the probe
        # (seen ending at 694 ms there). A probe that kept reading past its
        # deadline would not end at all while the flood goes on.
        scheduler_ms = 250 if SANITIZED else 60
        check(result["elapsed_ms"] < 600 + 3 * 2 + scheduler_ms,
              f"ended at {result['elapsed_ms']} ms")
        # Past a round's deadline and its 2 ms grace, a socket may finish the
        # batch of at most 64 reads it was in, and no more: so few late reads,
        # however late the scheduler let them happen, and never a flood of them.
        # (A read's own time says as much about the scheduler as the probe: on
        # two loaded cores one came 35 ms late.)
        budgets = {1: 160, 2: 320}
        late = collections.Counter((d["round"], d["interface"], d["address"]) for d in flood
                                   if d["round"] in budgets and d["ms"] > budgets[d["round"]] + 2)
        for (round_, interface, address), count in late.items():
            check(count <= 64, f"round {round_}: {count} datagrams read from {interface} "
                  f"{address} past the deadline and its grace")

    def test_every_address(self):
        """every address of an interface is queried, each from its own socket"""
        # A link of its own, pm, to a device at 198.18.20.2/24. The phone's
        # side gets two addresses in either order, or a /32 first: only
        # 198.18.20.1 reaches the device, and the probe must find it through
        # that address, whichever the system lists first, and say so.
        ip("netns", "add", "devm")
        ip("link", "add", "pm", "type", "veth", "peer", "name", "eth0", "netns", "devm")
        try:
            ip("link", "set", "lo", "up", ns="devm")
            ip("addr", "add", "198.18.20.2/24", "brd", "+", "dev", "eth0", ns="devm")
            ip("link", "set", "eth0", "up", ns="devm")
            ip("link", "set", "pm", "up")
            deadline = time.monotonic() + HANG_S
            while run(["ip", "-br", "link", "show", "pm"]).stdout.split()[1:2] != ["UP"]:
                check(time.monotonic() < deadline, "pm never came up")
                time.sleep(0.05)
            for addresses, queried in ADDRESS_ORDERS:
                with self.subTest(" ".join(addresses)):
                    self.query_every_address(addresses, queried)
        finally:
            ip("link", "del", "pm")
            ip("netns", "del", "devm")

    @staticmethod
    def query_every_address(addresses, queried):
        ip("addr", "flush", "dev", "pm")
        for a in addresses:
            ip("addr", "add", a, *([] if a.endswith("/32") else ["brd", "+"]), "dev", "pm")
        with Device("devm", "--mac", MAC, "--id", "probe-id"):
            code, events = probe("--interface", "pm", "--id", "probe-id", "--timeout", "300")
        got = [(i["address"], i["prefix"]) for i in events[0]["interfaces"]]
        check(got == [(a, 24) for a in queried], f"{addresses}: queried from {got}")
        hits = {(d["address"], d["from"]) for d in datagrams(events) if d.get("match")}
        check(hits == {("198.18.20.1", "198.18.20.2")}, f"{addresses}: matches {hits}")
        sums = {s["address"]: s["matches"] for s in summary_of(events, "pm")}
        check(sums.keys() == set(queried) and sums["198.18.20.1"] > 0 and
              sum(sums.values()) == sums["198.18.20.1"], f"{sums}")
        check(code == 0, f"{addresses}: exit {code}")

    def test_unicast_tells_reach_from_silence(self):
        """--unicast tells 'the broadcast does not reach' from 'silent'"""
        # pq1's device drops every broadcast it receives (as client isolation or
        # broadcast filtering does), but answers a query sent to its address.
        unicast = ("--interface", "pq1", "--unicast", "198.18.1.2", "--id", "probe-id",
                   "--timeout", CALL_MS)
        drop_broadcasts_in("dev1")
        try:
            with Device("dev1", "--mac", MAC, "--id", "probe-id"):
                code, events = probe(*unicast)
        finally:
            subprocess.run(["ip", "netns", "exec", "dev1", "nft", "delete", "table", "ip",
                            "nobroadcast"], check=True, timeout=HANG_S)
        (bcast,), (uni,) = summary_of(events), summary_of(events, "unicast")
        check(bcast["matches"] == 0 and bcast["datagrams"] == 0, f"{bcast}")
        check(uni["matches"] == 3 and uni["to"] == "198.18.1.2", f"{uni}")
        check(events[-1]["cause"] == "broadcast-does-not-reach" and code == 1, f"{events[-1]}")
        with Device("dev1", "--mac", MAC, "--id", "probe-id", "--silent"):
            code, events = probe(*unicast)
        check(events[-1]["cause"] == "silent-or-unreachable" and code == 1, f"{events[-1]}")
        check(all(s["datagrams"] == 0 for s in events if s["event"] == "summary"), "a reply came")
        with Device("dev1", "--mac", MAC, "--id", "probe-id"):
            code, events = probe(*unicast)
        check(events[-1]["cause"] == "found" and code == 0, f"{events[-1]}")
        check(summary_of(events, "unicast")[0]["matches"] == 3,
              f"a unicast query went unanswered: {summary_of(events, 'unicast')}")

    @every_build
    def test_sends_refused(self):
        """refused sends are reported with their errno"""
        # An output rule drops every query: each send fails, with its errno.
        script = ("table ip nosend {\n chain output {\n"
                  "  type filter hook output priority 0\n  udp dport 3289 drop\n }\n}\n")
        subprocess.run(["nft", "-f", "-"], input=script, text=True, check=True, timeout=HANG_S)
        try:
            code, events = probe("--interface", "pq1", "--id", "probe-id", "--timeout", "300")
            text = run([*PROBE, "--interface", "pq1", "--timeout", "0", "--rounds", "1"]).stdout
        finally:
            subprocess.run(["nft", "delete", "table", "ip", "nosend"], check=True, timeout=HANG_S)
        errors = [e for e in events if e["event"] == "send-error"]
        check([(e["round"], e["errno_name"]) for e in errors] == [(1, "EPERM"), (2, "EPERM"),
                                                                 (3, "EPERM")], f"{errors}")
        check(events[-1]["cause"] == "sends-refused" and code == 1, f"{events[-1]}")
        check("failed: Operation not permitted (EPERM)" in text, text)

    @each_row(EMPTY_ID, label=lambda row: f"device id {row[0]!r}")
    def test_empty_id(self, device_id, expect_exit):
        """--id '' matches as the library matches"""
        with Device("dev1", "--mac", MAC, "--id", device_id):
            done = run([*PROBE, "--json", "--interface", "pq1", "--id", "", "--timeout", "300",
                        "--first"])
        events = strict_events(done.stdout)
        check(done.returncode == expect_exit, f"exit {done.returncode}: {events[-1]}")
        check([d["match"] for d in datagrams(events)][:1] == [expect_exit == 0],
              f"{datagrams(events)}")
        check("note: --id '' looks for a device whose identifier is empty" in done.stderr,
              done.stderr)

    def test_repeated_unicast(self):
        """a repeated --unicast is queried once"""
        with Device("dev1", "--mac", MAC, "--id", "probe-id"):
            code, events = probe("--interface", "pq1", "--unicast", "198.18.1.2", "--unicast",
                                 "198.18.1.2", "--id", "probe-id", "--timeout", "300")
        unicast = summary_of(events, "unicast")
        check(len(unicast) == 1 and unicast[0]["sent"] == 3, f"{unicast}")
        check(code == 0, f"exit {code}")

    @each_row(LEAST_WAITS, label=lambda row: f"--rounds {row[0]} --timeout {row[1]}")
    def test_least_wait(self, rounds, timeout, says):
        """the start line says what the probe waits when the timeout is shorter"""
        done = run([*PROBE, "--interface", "pq2", "--rounds", rounds, "--timeout", timeout])
        first = done.stdout.split("\n")[0] + "\n"
        check(says in first, f"{first!r}")

    @each_row(FIXED_PORT_QUERIES, label=lambda row: " ".join(row[0]) or "broadcast only")
    def test_fixed_port_queries(self, extra, says, unicast_too):
        """a port 3289 line says which query it answers, or that it cannot tell"""
        args = ["--interface", "pq1", "--id", "probe-id", "--timeout", "300", *extra]
        with Device("dev1", "--mac", MAC, "--id", "probe-id", "--reply-port", "3289"):
            text = run([*PROBE, *args]).stdout.splitlines()
            code, events = probe(*args)
        lines = [line for line in text if " port 3289: " in line]
        check(lines and all(says in line for line in lines), f"{text}")
        fixed = [e for e in events if e["event"] == "fixed-port"]
        check(fixed and all(e.get("unicast_too", False) == unicast_too for e in fixed), f"{fixed}")
        check(code == 1, f"exit {code}")

    def test_hostile_interface_name(self):
        """an interface name is escaped in the text lines, as identifiers are"""
        ip("link", "add", HOSTILE_NAME, "type", "veth", "peer", "name", "esc-peer")
        try:
            ip("addr", "add", "198.18.30.1/24", "brd", "+", "dev", HOSTILE_NAME)
            ip("link", "set", "esc-peer", "up")
            ip("link", "set", HOSTILE_NAME, "up")
            wait_until_up([HOSTILE_NAME])
            done = run([*PROBE, "--interface", HOSTILE_NAME, "--timeout", "0", "--rounds", "1"])
            code, events = probe("--interface", HOSTILE_NAME, "--timeout", "0", "--rounds", "1")
        finally:
            ip("link", "del", HOSTILE_NAME)
        check("\x1b" not in done.stdout, f"a raw escape byte: {done.stdout!r}")
        lines = done.stdout.splitlines()
        check(f"  {HOSTILE_NAME_SHOWN}: from 198.18.30.1/24 to 198.18.30.255:3289" in lines,
              f"{lines}")
        check(any(line.startswith(f"{HOSTILE_NAME_SHOWN} 198.18.30.1: 1 query sent")
                  for line in lines), f"{lines}")
        check(events[0]["interfaces"][0]["interface"] == HOSTILE_NAME, f"{events[0]}")

    def test_every_link_is_queried(self):
        """more than 64 links: every address is queried, and the device behind the last found"""
        # MANY_LINKS links with an address each, then pz, to a device at
        # 198.18.40.2: listed after all of them, so a bound on the addresses
        # queried would leave it out.
        links = [f"pw{i}" for i in range(MANY_LINKS)]
        batch = "".join(f"link add {n} type veth peer name {n}p\n"
                        f"addr add 198.19.{i}.1/24 brd + dev {n}\n"
                        f"link set {n}p up\nlink set {n} up\n" for i, n in enumerate(links))
        subprocess.run(["ip", "-batch", "-"], input=batch, text=True, check=True, timeout=HANG_S)
        try:
            ip("netns", "add", "devz")
            ip("link", "add", "pz", "type", "veth", "peer", "name", "eth0", "netns", "devz")
            ip("link", "set", "lo", "up", ns="devz")
            ip("addr", "add", "198.18.40.2/24", "brd", "+", "dev", "eth0", ns="devz")
            ip("link", "set", "eth0", "up", ns="devz")
            ip("addr", "add", "198.18.40.1/24", "brd", "+", "dev", "pz")
            ip("link", "set", "pz", "up")
            wait_until_up(links + ["pz"])
            with Device("devz", "--mac", MAC, "--id", "probe-id"):
                args = ["--id", "probe-id", "--timeout", CALL_MS, "--first"]
                code, events = probe(*args)
                text = run([*PROBE, *args]).stdout.splitlines()
        finally:
            subprocess.run(["ip", "-batch", "-"], input="".join(f"link del {n}\n" for n in links),
                           text=True, timeout=HANG_S)
            subprocess.run(["ip", "link", "del", "pz"], timeout=HANG_S)
            ip("netns", "del", "devz")
        queried = [i["interface"] for i in events[0]["interfaces"]]
        check(set(links + ["pz"]) <= set(queried), f"not queried: {set(links + ['pz']) - set(queried)}")
        check(summary_of(events, "pz")[0]["matches"] == 1, f"{summary_of(events, 'pz')}")
        check(code == 0 and events[-1]["cause"] == "found", f"{events[-1]}")
        check(text[0].startswith(f"probing {len(set(queried))} interfaces,"), f"{text[0]}")
        check(text[-1] == "result: match", f"{text[-1]}")

    @every_build
    @each_row([row for row in INPUT_ERRORS if row[0] == PROBE or not OTHER_BUILD],
              label=lambda row: command_line(row[0], row[1]))
    def test_input_error(self, tool, args, says):
        """every bad input is refused before anything is sent"""
        done = run([*command_of(tool), *args])
        lines = done.stderr.splitlines()
        first = lines[0] if lines else ""
        name = tool_name(tool)
        check(done.returncode == 2, f"{args}: exit {done.returncode}")
        check(first.startswith(f"{name}: ") and says in first, f"{args}: {first!r}")
        wanted = [] if tuple(args) in SETUP_ERRORS else [f"try '{name} --help'"]
        check(lines[1:] == wanted, f"{args}: after the reason: {lines[1:]!r}")
        check(done.stdout == "", f"{args}: it started: {done.stdout!r}")
        if tool == PROBE:
            same_as_reference(args, done)

    # ---- the device's own options ------------------------------------------------

    def test_concurrent_delays(self):
        """delayed answers do not queue behind each other"""
        # Two queries 20 ms apart to a device that waits 400 ms: the second
        # answer must come 400 ms after its own query, not after the first
        # answer's wait as well (about 800 ms). What is measured is when, so
        # the bound is tight; the wait for the answer is only its hang guard.
        with Device("dev1", "--id", "slow", "--delay-ms", "400"):
            first, second = open_socket(), open_socket()
            start = time.monotonic()
            first.sendto(QUERY, ("198.18.1.255", 3289))
            time.sleep(0.02)
            second.sendto(QUERY, ("198.18.1.255", 3289))
            second.settimeout(HANG_S)
            second.recv(2048)
            ms = (time.monotonic() - start) * 1000
            first.close()
            second.close()
        # The device counts its delay in whole milliseconds, so it may answer up
        # to a couple of milliseconds early.
        check(410 <= ms < 700, f"the second answer came after {ms:.1f} ms")

    def test_many_devices(self):
        """--devices 3 answers as three devices"""
        with Device("dev1", "--devices", "3", "--mac", "02:00:00:00:00:fe", "--ids", "a,b,c"):
            s = open_socket()
            s.settimeout(HANG_S)
            s.sendto(QUERY, ("198.18.1.255", 3289))
            answers = [s.recvfrom(2048) for _ in range(3)]
            s.close()
        macs = sorted(a[0][14:20].hex(":") for a in answers)
        ids = sorted(a[0][20:].rstrip(b"\0").decode() for a in answers)
        ports = {a[1][1] for a in answers}
        check(macs == ["02:00:00:00:00:fe", "02:00:00:00:00:ff", "02:00:00:00:01:00"], f"{macs}")
        check(ids == ["a", "b", "c"], f"{ids}")
        check(len(ports) == 3, f"answers from ports {ports}: each device has its own socket")

    def test_unicast_bind(self):
        """--bind of a unicast address still hears broadcasts"""
        with Device("dev1", "--bind", "198.18.1.2", "--id", "bound") as d:
            check("answering from 198.18.1.2:3289" in d.first_line, d.first_line)
            code, events = probe("--interface", "pq1", "--id", "bound", "--timeout", "300",
                                 "--first")
        check(code == 0, f"exit {code}")
        got = datagrams(events)[0]
        check((got["from"], got["port"]) == ("198.18.1.2", 3289), f"{got}")

    def test_device_usage(self):
        """tarq-device --help and bad options"""
        done = run([DEVICE, "--help"])
        check(done.returncode == 0, f"--help exit {done.returncode}")
        for option in ("--hostile", "--devices", "--ids", "--bind", "--junk-interval-ms",
                       "--id-hex", "--reply-port"):
            check(option in done.stdout, f"--help does not list {option}")
        done = run([DEVICE, "--no-such-option"])
        check(done.returncode == 2 and "usage:" not in done.stderr and
              "try 'tarq-device --help'" in done.stderr, f"bad option: exit {done.returncode}")


if __name__ == "__main__":
    sys.exit(unittest_report.run(this_part(ProbeLab),
                                 f"probe lab, part {PART.k} of {PART.n}"))
