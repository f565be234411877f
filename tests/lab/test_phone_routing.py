#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Discovery under a phone's own routing, in the private test network.

  test_phone_routing.py JAVA LIBRARY_DIR SCRIPTED_CP REFERENCE_CP DEVICE UNPINNED PROBE...

The namespace is laid out as Android's netd lays out a phone, after AOSP's
system/netd/server/RouteController.h (the RULE_PRIORITY_* values) and
RouteController.cpp (what each rule matches): one routing table per
network, numbered interface index + 1000 (ROUTE_TABLE_OFFSET_FROM_INDEX),
local_network in table 97, and rules of fixed priority in front of them:

      0  local                  the kernel's own table: local and broadcast routes
  11000  VPN_OVERRIDE_OIF       iif lo oif IF uidrange 0-0 lookup IF (root's output interface)
  13000  SECURE_VPN             fwmark 0/0x20000 iif lo uidrange APP lookup VPN
  14000  PROHIBIT_NON_VPN       fwmark 0/0x20000 iif lo uidrange APP prohibit (lockdown)
  16000  EXPLICIT_NETWORK       fwmark NETID|0x10000/0x1ffff iif lo lookup IF
  17000  OUTPUT_INTERFACE       iif lo oif IF lookup IF
  20000  LOCAL_NETWORK          fwmark 0/0x10000 lookup 97 (tethering downstreams)
  31000  DEFAULT_NETWORK        fwmark 0/0xffff iif lo lookup CELLULAR
  32000  UNREACHABLE

These are the numbers of Android 14's netd; Android 5.1's numbered the
same rules otherwise (secure VPN 12000, default network 22000).

netd's rules also match the permission bits that its fwmark server sets on
an app's sockets; nothing sets marks here, so the model leaves those bits
out of the masks, and the kernel's rules 32766 and 32767 (main, default)
are gone, as netd removes them.

The phone: wlan0 (a Wi-Fi without internet: its table has no default route)
to namespace wifi, where a device answers; rmnet_data0 (cellular, the
default network, an address without a broadcast address) to namespace
carrier; tun0 (the VPN, a veth standing in for the tun, a /32) to namespace
vpn; ap0 (a hotspot downstream, in local_network) to namespace tether, where
a second device answers. The app runs as uid 10123 (the VM with the library,
QrCodeController and a helper: PhoneApp), the probe as the shell's uid 2000;
both through setpriv. Each scenario is checked by what the app found and by
which links its queries left on (packet sockets on the phone's links).

UNPINNED is a library preloaded into the app's VM to plant a fault: its
sockets stay unbound and unpinned. MIVO_PHONE_PROBE, when set, replaces
PROBE (shell words: the shipped probe's runner, tests/bionic_shim/run_probe.sh
ABI, which prepares the stand-in as root and then starts the probe through
MIVO_PROBE_WRAPPER, here setpriv to the shell's uid). Runs inside
tests/netlab/netlab.sh only.
"""
import contextlib
import json
import os
import re
import shlex
import socket
import struct
import subprocess
import sys
import time
import unittest

JAVA, LIBRARY_DIR, SCRIPTED_CP, REFERENCE_CP, DEVICE, UNPINNED = sys.argv[1:7]
RUNNER = shlex.split(os.environ.get("MIVO_PHONE_PROBE", ""))
PROBE = RUNNER or sys.argv[7:]
del sys.argv[1:]

APP_UID = 10123
SHELL_UID = 2000
# A hang guard, not a bound: a discovery here takes at most a second.
GUARD_S = 120

WIFI, CELL, VPN, HOTSPOT = "wlan0", "rmnet_data0", "tun0", "ap0"
LINKS = (WIFI, CELL, VPN, HOTSPOT)
NET_ID = {WIFI: 100, CELL: 101, VPN: 102}
LOCAL_NET_ID = 99
LOCAL_NETWORK_TABLE = 97
WIFI_DEVICE = ("wifi-device", "02:00:00:00:00:30")
HOTSPOT_DEVICE = ("hotspot-device", "02:00:00:00:00:43")

# What the app's helper reports: the Wi-Fi with its broadcast address, the
# Wi-Fi without one (the library then sends the limited broadcast), both
# with the hotspot.
HELPER_WIFI = "if=wlan0,198.18.30.1,198.18.30.255"
HELPER_WIFI_NO_BROADCAST = "if=wlan0,198.18.30.1,"
HELPER_WIFI_AND_HOTSPOT = HELPER_WIFI + ";if=ap0,198.18.43.1,198.18.43.255"
REFERENCE = None  # the reference NetIFInfo, which reads the system's interfaces

ETH_P_ALL = 0x0003  # only these packet sockets see what the host sends
ETH_P_IP = 0x0800
PACKET_OUTGOING = 4
TARQ_PORT = 3289


def run(*command, check=True, **kwargs):
    return subprocess.run(command, check=check, capture_output=True, text=True,
                          timeout=GUARD_S, **kwargs)


def ip(*args):
    run("ip", *args)


def table_of(link):
    return socket.if_nametoindex(link) + 1000


def as_uid(uid, command):
    """COMMAND as UID. It keeps one capability, to read and search files
    whatever their mode, so that it can reach the build in a checkout that
    only root may enter (a clone in a mode-700 mktemp folder); that changes
    nothing of how its sockets are routed, which goes by the uid alone."""
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
            "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search", "--", *command]


def probe_as_shell(args, uid=SHELL_UID):
    """The probe's command line as the shell's uid (or root's, 0): the host
    probe under setpriv, the shipped one's runner with setpriv as its
    wrapper."""
    if uid == 0:
        return PROBE + args
    if RUNNER:
        wrapper = shlex.join(as_uid(uid, []))
        return ["env", f"MIVO_PROBE_WRAPPER={wrapper}", *RUNNER, *args]
    return as_uid(uid, PROBE + args)


def lay_out_phone():
    for old in ("pq1", "pq2", "pq3"):  # the test network's own links are not the phone's
        subprocess.run(["ip", "link", "del", old], capture_output=True, check=False)
    for link, ns, peer, own, broadcast in (
            (WIFI, "wifi", "198.18.30.2/24", "198.18.30.1/24", True),
            (CELL, "carrier", "198.18.20.2/24", "198.18.20.1/24", False),
            (VPN, "vpn", "198.18.40.2/24", "198.18.40.1/32", False),
            (HOTSPOT, "tether", "198.18.43.2/24", "198.18.43.1/24", True)):
        ip("netns", "add", ns)
        ip("link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", ns)
        ip("-n", ns, "link", "set", "lo", "up")
        ip("-n", ns, "addr", "add", peer, "brd", "+", "dev", "eth0")
        ip("-n", ns, "link", "set", "eth0", "up")
        ip("addr", "add", own, *(("brd", "+") if broadcast else ()), "dev", link)
        ip("link", "set", link, "up")
        run("sysctl", "-qw", f"net.ipv4.conf.{link}.rp_filter=0")
    run("sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0")
    wifi, cell, vpn = table_of(WIFI), table_of(CELL), table_of(VPN)
    ip("route", "add", "198.18.30.0/24", "dev", WIFI, "table", str(wifi))
    ip("route", "add", "198.18.20.0/24", "dev", CELL, "table", str(cell))
    ip("route", "add", "default", "via", "198.18.20.2", "dev", CELL, "table", str(cell))
    ip("route", "add", "default", "dev", VPN, "table", str(vpn))
    ip("route", "add", "198.18.43.0/24", "dev", HOTSPOT, "table", str(LOCAL_NETWORK_TABLE))
    ip("rule", "del", "priority", "32766")
    ip("rule", "del", "priority", "32767")
    for link, table in ((WIFI, wifi), (CELL, cell), (HOTSPOT, LOCAL_NETWORK_TABLE)):
        ip("rule", "add", "priority", "11000", "iif", "lo", "oif", link, "uidrange", "0-0",
           "lookup", str(table))
        ip("rule", "add", "priority", "17000", "iif", "lo", "oif", link, "lookup", str(table))
    for net_id, table in ((NET_ID[WIFI], wifi), (NET_ID[CELL], cell),
                          (LOCAL_NET_ID, LOCAL_NETWORK_TABLE)):
        ip("rule", "add", "priority", "16000", "fwmark", f"{net_id | 0x10000:#x}/0x1ffff",
           "iif", "lo", "lookup", str(table))
    ip("rule", "add", "priority", "20000", "fwmark", "0x0/0x10000",
       "lookup", str(LOCAL_NETWORK_TABLE))
    ip("rule", "add", "priority", "31000", "fwmark", "0x0/0xffff", "iif", "lo",
       "lookup", str(cell))
    ip("rule", "add", "priority", "32000", "unreachable")
    # A veth link has no queue once the kernel has activated it (until then
    # its "noop" queue drops every frame): a query then reaches the packet
    # sockets of the capture before its sendto() returns.
    deadline = time.monotonic() + GUARD_S
    while not all(" qdisc noqueue " in line and "LOWER_UP" in line
                  for line in run("ip", "-o", "link", "show").stdout.splitlines()
                  if line.split(":")[1].strip().split("@")[0] in LINKS):
        if time.monotonic() > deadline:
            raise RuntimeError("the phone's links did not come up")
        time.sleep(0.01)


def vpn_rules():
    """The secure VPN over the app's uid, as netd adds it for a connected VPN."""
    vpn = str(table_of(VPN))
    uids = f"{APP_UID}-{APP_UID}"
    return [
        ("priority", "13000", "fwmark", "0x0/0x20000", "iif", "lo", "uidrange", uids,
         "lookup", vpn),
        ("priority", "16000", "fwmark", f"{NET_ID[VPN] | 0x10000:#x}/0x1ffff", "iif", "lo",
         "uidrange", uids, "lookup", vpn),
        ("priority", "17000", "iif", "lo", "oif", VPN, "uidrange", uids, "lookup", vpn),
    ]


def lockdown_rules():
    """Always-on VPN with lockdown: what the VPN does not take is refused."""
    return [("priority", "14000", "fwmark", "0x0/0x20000", "iif", "lo",
             "uidrange", f"{APP_UID}-{APP_UID}", "prohibit")]


@contextlib.contextmanager
def phone_state(rules=(), rp_filter=0):
    """Adds rules and sets the Wi-Fi's reverse-path filter for a scenario;
    puts both back after it."""
    added = []
    run("sysctl", "-qw", f"net.ipv4.conf.{WIFI}.rp_filter={rp_filter}")
    try:
        for rule in rules:
            ip("rule", "add", *rule)
            added.append(rule)
        yield
    finally:
        for rule in reversed(added):
            ip("rule", "del", *rule)
        run("sysctl", "-qw", f"net.ipv4.conf.{WIFI}.rp_filter=0")
        # A device that could not resolve the phone must try again afresh.
        subprocess.run(["ip", "-n", "wifi", "neigh", "flush", "all"], capture_output=True,
                       check=False)


class Capture:
    """Counts the discovery queries that leave the phone on each link: UDP to
    port 3289, seen by a packet socket on the link. The links have no queue,
    so what a process sent is there once it has ended."""

    def __init__(self):
        self.sockets = {}
        for link in LINKS:
            s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
            s.bind((link, ETH_P_ALL))
            s.setblocking(False)
            self.sockets[link] = s

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for s in self.sockets.values():
            s.close()

    def queries(self):
        """{link: count} of the queries sent since the capture began."""
        counts = {}
        for link, s in self.sockets.items():
            counts[link] = 0
            while True:
                try:
                    packet, address = s.recvfrom(2048)
                except BlockingIOError:
                    break
                header = (packet[0] & 0x0F) * 4
                if (address[1] == ETH_P_IP and address[2] == PACKET_OUTGOING and
                        packet[9] == socket.IPPROTO_UDP and
                        struct.unpack("!H", packet[header + 2:header + 4])[0] == TARQ_PORT):
                    counts[link] += 1
        return counts


class Device:
    """A tarq-device in a namespace, until the lab ends."""

    def __init__(self, ns, pairing_id, mac):
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", ns, DEVICE, "--lifetime-ms", "600000", "--id", pairing_id,
             "--mac", mac], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("listening"):
            raise RuntimeError(f"device in {ns} did not start: {first!r}")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=GUARD_S)


def discover(helper, ids, preload=None, timeout_ms=1000):
    """Runs PhoneApp as the app's uid; returns ({id: mac or None}, [loaded files])."""
    classpath = SCRIPTED_CP if helper is not REFERENCE else REFERENCE_CP
    # The scripted helper makes its NetworkInterface objects through reflection.
    vm = [JAVA, "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-XX:-UsePerfData", "-Xcheck:jni",
          "--add-opens=java.base/java.net=ALL-UNNAMED",
          "-Djava.library.path=" + LIBRARY_DIR,
          "-cp", classpath]
    if helper is not REFERENCE:
        vm.append("-Dmivo.helper=" + helper)
    command = vm + ["com.kavro.quorvane.PhoneApp", str(timeout_ms), *ids]
    if preload:
        command = ["env", "LD_PRELOAD=" + preload] + command
    out = run(*as_uid(APP_UID, command), check=False)
    if out.returncode != 0 or "WARNING in native method" in out.stdout + out.stderr:
        raise AssertionError(f"PhoneApp failed ({out.returncode}): {out.stdout}{out.stderr}")
    found, loaded = {}, []
    for line in out.stdout.splitlines():
        if line.startswith("loaded "):
            loaded.append(line[len("loaded "):])
        elif " found " in line:
            pairing_id, mac = line.split(" found ")
            found[pairing_id] = mac
        elif line.endswith(" not found"):
            found[line[:-len(" not found")]] = None
    return found, loaded


def probe(links, pairing_id):
    """The probe as the shell's uid on `links`; returns (exit code, output)."""
    interfaces = [f"--interface={link}" for link in links]
    out = run(*probe_as_shell(interfaces + ["--id", pairing_id, "--first", "--timeout", "1000"]),
              check=False)
    return out.returncode, out.stdout + out.stderr


class Scenario:
    def __init__(self, name, helper, devices, queried, rules=(), rp_filter=0, found=True):
        self.name = name
        self.helper = helper
        self.devices = devices  # (id, mac) of the devices the app looks for
        self.queried = set(queried)  # the links its queries must leave on, and no other
        self.rules = rules
        self.rp_filter = rp_filter
        self.found = found


def scenarios():
    wifi_only, both = (WIFI_DEVICE,), (WIFI_DEVICE, HOTSPOT_DEVICE)
    return [
        Scenario("Wi-Fi without internet beside a cellular default network",
                 HELPER_WIFI, wifi_only, {WIFI}),
        Scenario("the same with a secure VPN over the app's uid",
                 HELPER_WIFI, wifi_only, {WIFI}, rules=vpn_rules()),
        Scenario("the same with lockdown, the VPN up",
                 HELPER_WIFI, wifi_only, {WIFI}, rules=vpn_rules() + lockdown_rules()),
        Scenario("the same with lockdown, the VPN down",
                 HELPER_WIFI, wifi_only, {WIFI}, rules=lockdown_rules()),
        Scenario("no broadcast address from the helper: the limited broadcast",
                 HELPER_WIFI_NO_BROADCAST, wifi_only, {WIFI}),
        Scenario("the limited broadcast with a secure VPN over the app's uid",
                 HELPER_WIFI_NO_BROADCAST, wifi_only, {WIFI}, rules=vpn_rules()),
        Scenario("the limited broadcast with lockdown, the VPN down",
                 HELPER_WIFI_NO_BROADCAST, wifi_only, {WIFI}, rules=lockdown_rules()),
        Scenario("a hotspot downstream beside the Wi-Fi",
                 HELPER_WIFI_AND_HOTSPOT, both, {WIFI, HOTSPOT}, rules=vpn_rules()),
        Scenario("the reference helper: the cellular link without a broadcast address and "
                 "the VPN's /32 are left out, the hotspot stays in",
                 REFERENCE, both, {WIFI, HOTSPOT}, rules=vpn_rules()),
        Scenario("strict reverse-path filtering on the Wi-Fi: the phone does not answer "
                 "the device's ARP", HELPER_WIFI, wifi_only, {WIFI}, rp_filter=1, found=False),
    ]


def check_app(scenario, preload=None):
    """Runs the app through the scenario; returns what went otherwise than
    expected (empty when all did)."""
    problems = []
    with phone_state(scenario.rules, scenario.rp_filter), Capture() as capture:
        found, loaded = discover(scenario.helper, [d[0] for d in scenario.devices], preload)
        queries = capture.queries()
    expected_library = os.environ.get("MIVO_EXPECTED_LIBRARY")
    if expected_library and loaded != [os.path.realpath(expected_library)]:
        problems.append(f"the VM loaded {loaded}, not {expected_library}")
    for pairing_id, mac in scenario.devices:
        want = mac if scenario.found else None
        if found.get(pairing_id) != want:
            problems.append(f"{pairing_id}: got {found.get(pairing_id)}, expected {want}")
    for link in LINKS:
        if (queries[link] > 0) != (link in scenario.queried):
            problems.append(f"{queries[link]} queries left on {link}")
    return problems


class PhoneRouting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("MIVO_LAB"):
            raise unittest.SkipTest("run through tests/netlab/netlab.sh")
        print("probe:", shlex.join(PROBE), flush=True)
        lay_out_phone()
        cls.devices = [Device("wifi", *WIFI_DEVICE), Device("tether", *HOTSPOT_DEVICE)]

    @classmethod
    def tearDownClass(cls):
        for device in cls.devices:
            device.stop()

    def test_layout_is_netds(self):
        rules = run("ip", "rule", "show").stdout
        priorities = sorted({int(line.split(":")[0]) for line in rules.splitlines()})
        self.assertEqual(priorities, [0, 11000, 16000, 17000, 20000, 31000, 32000])
        self.assertIn(f"lookup {table_of(WIFI)}", rules)
        self.assertNotIn("lookup main", rules)
        with phone_state(vpn_rules() + lockdown_rules()):
            rules = run("ip", "rule", "show").stdout
            self.assertIn(f"uidrange {APP_UID}-{APP_UID} lookup {table_of(VPN)}", rules)
            self.assertIn("prohibit", rules)
        # The Wi-Fi has no internet: its table has no default route.
        self.assertNotIn("default", run("ip", "route", "show", "table", str(table_of(WIFI))).stdout)

    def test_app_scenarios(self):
        for scenario in scenarios():
            with self.subTest(scenario.name):
                self.assertEqual(check_app(scenario), [])

    def test_probe_scenarios(self):
        for scenario in scenarios():
            if scenario.helper is REFERENCE:
                continue
            with self.subTest(scenario.name), phone_state(scenario.rules, scenario.rp_filter):
                for pairing_id, _ in scenario.devices:
                    code, output = probe(sorted(scenario.queried), pairing_id)
                    self.assertEqual(code, 0 if scenario.found else 1, output)
                    if not scenario.found:
                        # The queries went out and nothing came back.
                        sent = re.search(rf"^{WIFI} \S+: (\d+) queries sent, .* (\d+) replies",
                                         output, re.MULTILINE)
                        self.assertIsNotNone(sent, output)
                        self.assertGreater(int(sent.group(1)), 0, output)
                        self.assertEqual(int(sent.group(2)), 0, output)

    def test_probe_leaves_out_the_links_without_a_broadcast_address(self):
        """The probe's own choice of links, as the reference helper's: the
        cellular link (no broadcast address) and the VPN's /32 are left out,
        the hotspot stays in."""
        out = run(*probe_as_shell(["--json", "--rounds", "1", "--timeout", "300"]), check=False)
        start = json.loads(out.stdout.splitlines()[0])
        self.assertEqual(start["event"], "start", out.stdout)
        self.assertEqual({i["interface"]: i["broadcast"] for i in start["interfaces"]},
                         {WIFI: "198.18.30.255", HOTSPOT: "198.18.43.255"})

    def test_the_probe_runs_as_the_shells_uid(self):
        """A unicast query pinned to the Wi-Fi meets no broadcast route in the
        local table, so netd's rules decide it: rule 11000 lets root's out
        on the Wi-Fi, while a prohibit rule over uid 2000 refuses the
        shell's. The broadcast still finds the device."""
        args = ["--interface", WIFI, "--unicast", "198.18.30.2", "--id", WIFI_DEVICE[0],
                "--timeout", "600"]
        shell_only = [("priority", "14000", "iif", "lo", "uidrange", f"{SHELL_UID}-{SHELL_UID}",
                       "prohibit")]
        for uid, refused in ((SHELL_UID, True), (0, False)):
            with self.subTest(uid=uid), phone_state(shell_only):
                out = run(*probe_as_shell(args, uid), check=False)
                output = out.stdout + out.stderr
                self.assertEqual(out.returncode, 0, output)
                unicast = re.search(r"^unicast: (\d+) queries sent, (\d+) send errors", output,
                                    re.MULTILINE)
                self.assertIsNotNone(unicast, output)
                self.assertEqual(int(unicast.group(2)) == int(unicast.group(1)), refused, output)

    def test_strict_reverse_path_filter_leaves_the_devices_arp_unanswered(self):
        with phone_state(rp_filter=1):
            code, output = probe([WIFI], WIFI_DEVICE[0])
            neighbour = run("ip", "-n", "wifi", "neigh", "show", "198.18.30.1").stdout
        self.assertEqual(code, 1, output)
        self.assertRegex(neighbour, "INCOMPLETE|FAILED")

    def test_unpinned_control_leaves_by_the_vpn_or_the_cellular_link(self):
        """The same 14 bytes to the limited broadcast from the app's uid: a
        socket bound to the Wi-Fi's address and pinned to it leaves on the
        Wi-Fi; one neither bound nor pinned leaves where netd's rules send
        the app's traffic."""
        send = ("import socket,sys\n"
                "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
                "if sys.argv[1]=='pinned':\n"
                " s.bind(('198.18.30.1',0))\n"
                " s.setsockopt(socket.IPPROTO_IP,50,socket.htonl(socket.if_nametoindex('wlan0')))\n"
                "s.sendto(b'KAVRO\\x51\\x03\\x00\\x00\\x50\\x00\\x00\\x00\\x00',"
                "('255.255.255.255',3289))\n")
        for vpn, socket_kind, link in ((False, "pinned", WIFI), (False, "unpinned", CELL),
                                       (True, "pinned", WIFI), (True, "unpinned", VPN)):
            with self.subTest(vpn=vpn, socket=socket_kind), \
                    phone_state(vpn_rules() if vpn else ()), Capture() as capture:
                run(*as_uid(APP_UID, ["/usr/bin/python3", "-c", send, socket_kind]))
                queries = capture.queries()
                self.assertEqual({k: v for k, v in queries.items() if v}, {link: 1})

    def test_the_apps_own_sockets_follow_the_default_network_or_the_vpn(self):
        """Where the app's own traffic to the device goes after discovery: an
        unmarked socket follows the default network (cellular) or the VPN;
        one marked for the Wi-Fi network (netId 100, explicitly selected, as
        Network.bindSocket marks it) leaves on the Wi-Fi, unless a secure
        VPN takes the app's uid first (netd also refuses that binding)."""
        wifi_mark = f"{NET_ID[WIFI] | 0x10000:#x}"
        for vpn, mark, link in ((False, None, CELL), (False, wifi_mark, WIFI),
                                (True, None, VPN), (True, wifi_mark, VPN)):
            with self.subTest(vpn=vpn, mark=mark), phone_state(vpn_rules() if vpn else ()):
                route = run("ip", "route", "get", "198.18.30.2", "uid", str(APP_UID),
                            *(("mark", mark) if mark else ())).stdout
                self.assertIn(f" dev {link} ", route)

    def test_planted_unpinned_sockets_are_refused(self):
        """The library's discovery with its sockets left unbound and unpinned
        (a preloaded fault): the limited-broadcast scenarios must fail. A
        directed broadcast still finds the device, since the kernel's local
        table routes it before any of netd's rules."""
        for scenario in scenarios():
            if scenario.helper not in (HELPER_WIFI, HELPER_WIFI_NO_BROADCAST) or scenario.rp_filter:
                continue
            with self.subTest(scenario.name):
                problems = check_app(scenario, preload=UNPINNED)
                print(f"planted, {scenario.name}: {problems}")
                if scenario.helper == HELPER_WIFI:
                    self.assertEqual(problems, [])
                    continue
                self.assertIn(f"{WIFI_DEVICE[0]}: got None, expected {WIFI_DEVICE[1]}", problems)
                self.assertIn("0 queries left on wlan0", problems)


def uids_available():
    """Why the app's and the shell's uids cannot be taken here, or None. In a
    user namespace of an unprivileged user (netlab.sh's fallback) only root
    is mapped, and setpriv cannot take another uid."""
    for uid in (APP_UID, SHELL_UID):
        tried = subprocess.run(as_uid(uid, ["true"]), capture_output=True, text=True)
        if tried.returncode != 0:
            return f"cannot run as uid {uid} here: {tried.stderr.strip()}"
    return None


if __name__ == "__main__":
    if os.environ.get("MIVO_LAB") and (why := uids_available()):
        print(f"phone routing lab: {why}", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
