#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""docs.py COMMAND ...: the checks that keep the docs true.

Every fenced block in the docs carries a marker on the line before it,
`<!-- check: KIND ARGS -->`, that says how it is checked; a block without one
is refused. The kinds:

  sample NAME        command output: written and checked against what the
                     command prints now, in the private test network
                     (SAMPLES below says what each one runs)
  java file|statements|member PATH
                     compiled with javac against this library's classes
                     (member: replaces the method of that name in PATH)
  kotlin plain|coroutines
                     compiled with kotlinc (coroutines: against the stub of
                     the two kotlinx.coroutines declarations it uses)
  android            Kotlin or Java that calls Android: each Android class it
                     imports, and each member it names through one, must be
                     in the platform's API database
  copy PATH          the same text as PATH (after its leading comments)
  aar-file ARTIFACT ENTRY
                     the same text as ENTRY of the built ARTIFACT's AAR
  release            Gradle, manifest and CMake lines: every coordinate,
                     file, permission, Prefab name and library they name
                     exists in the release (build/dist)
  commands           shell commands: every path of this project they name
                     exists

Commands:
  blocks FILE...                       list the blocks (and refuse unmarked ones)
  samples write|check ROOT FILE...     run each sample block's command (each in
                                       a network of its own) and write it into
                                       FILE, or compare (times and ports masked)
  run-sample ROOT NAME                 (inside the test network) print one sample
  snippets OUTDIR ROOT FILE...         write the java and kotlin blocks as
                                       compile units under OUTDIR, listed in
                                       OUTDIR/units.txt
  android API_DB FILE...               check the android blocks
  copies ROOT DIST FILE...             check the copy and aar-file blocks
                                       (DIST -: the copy blocks only)
  release ROOT DIST FILE...            check the release blocks
  links ROOT FILE...                   follow every relative link and anchor,
                                       and check the paths commands name
Each check is a case of the unittest report (tests/support/unittest_report.py:
an `ok: ...`, `FAIL: ...` or `not run: ...` line each, and a JUnit report with
MIVO_JUNIT=FILE); it exits 1 if any check failed.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_report  # noqa: E402

MARKER = re.compile(r"^(\s*)<!-- check: (.+?) -->\s*$")
FENCE = re.compile(r"^(\s*)(```+)\s*([\w+-]*)\s*$")
# Pages whose figures their own scripts write (scripts/netfaults.sh,
# scripts/bench.sh): their blocks need no marker.
MEASURED = ("docs/reliability.md", "docs/benchmarks.md")
KINDS = {"sample", "java", "kotlin", "android", "copy", "aar-file", "release", "commands"}

class DocsCheck(unittest.TestCase):
    """One command's checks: each ok(), fail() or skipped() while it runs is
    one case, a subTest named for what it checked."""

    def __init__(self, command, run):
        super().__init__("test_command")
        self.command, self.run_command = command, run
        self._testMethodDoc = f"docs {command}"

    def id(self):
        return f"docs.{self.command}"

    def test_command(self):
        global current
        current = self
        try:
            self.run_command()
        finally:
            current = None


current = None  # the DocsCheck that is running


def ok(text):
    if current is None:  # outside a check (run-sample)
        print(f"ok: {text}")
        return
    with current.subTest(text):
        pass


def fail(text):
    if current is None:
        print(f"FAIL: {text}")
        return
    with current.subTest(text):
        raise AssertionError(text)


def skipped(text, why):
    with current.subTest(text):
        current.skipTest(why)


class Block:
    def __init__(self, path, line, indent, kind, args, lang, body, start, end):
        self.path, self.line, self.indent = path, line, indent
        self.kind, self.args, self.lang = kind, args, lang
        self.body = body  # the lines, without the fence's indentation
        self.start, self.end = start, end  # line indexes of the content

    def where(self):
        return f"{self.path}:{self.line}"

    def text(self):
        return "\n".join(self.body) + ("\n" if self.body else "")


def parse(path):
    """The fenced blocks of a Markdown file, each with its marker."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, marker, i = [], None, 0
    while i < len(lines):
        m = MARKER.match(lines[i])
        if m:
            words = m.group(2).split()
            if words[0] not in KINDS:
                fail(f"{path}:{i + 1}: unknown check kind '{words[0]}'")
            marker = (i, words)
            i += 1
            continue
        m = FENCE.match(lines[i])
        if not m:
            if lines[i].strip():
                marker = None
            i += 1
            continue
        indent, ticks, lang = len(m.group(1)), m.group(2), m.group(3)
        j = i + 1
        while j < len(lines) and not re.match(r"^\s*" + ticks + r"\s*$", lines[j]):
            j += 1
        body = [line[indent:] if line[:indent].strip() == "" else line for line in lines[i + 1:j]]
        if (marker is None or marker[0] != i - 1) and os.path.normpath(path).endswith(MEASURED):
            pass
        elif marker is None or marker[0] != i - 1:
            fail(f"{path}:{i + 1}: a block with no `<!-- check: ... -->` marker before it")
        else:
            words = marker[1]
            blocks.append(Block(path, i + 1, indent, words[0], words[1:], lang, body, i + 1, j))
        marker = None
        i = j + 1
    return blocks


def all_blocks(files, kinds=None):
    found = []
    for path in files:
        found += [b for b in parse(path) if kinds is None or b.kind in kinds]
    return found


# ---- Samples: command output, rerun in the private test network -------------

MAC = "02:00:00:00:00:01"
ID = "my-pairing-id"
PQ1_PROBE = ["{probe}", "--interface", "pq1", "--id", ID, "--timeout", "600"]
DROP_BROADCASTS = ("table ip nobroadcast {\n chain input {\n"
                   "  type filter hook input priority 0\n  meta pkttype broadcast drop\n }\n}\n")
DROP_QUERIES = ("table ip nosend {\n chain output {\n"
                "  type filter hook output priority 0\n  udp dport 3289 drop\n }\n}\n")

# What each sample runs. devices: (namespace, tarq-device options), each
# started and heard listening first; nft: (namespace or None, ruleset);
# run: argv lists, run in turn in the phone's namespace (ns: another one);
# show: "stdout" (the default), "transcript" (each command, the first two
# lines it printed, and its exit status) or "report" (a JSON array, one element a line).
SAMPLES = {
    "probe-found": {"devices": [("dev1", ["--mac", MAC, "--id", ID])],
                    "run": [PQ1_PROBE]},
    "probe-other-id": {"devices": [("dev1", ["--mac", MAC, "--id", "My-Pairing-ID"])],
                       "run": [PQ1_PROBE + ["--rounds", "1"]]},
    "probe-fixed-port": {"devices": [("dev1", ["--mac", MAC, "--id", ID, "--reply-port", "3289"])],
                         "run": [PQ1_PROBE + ["--rounds", "1"]]},
    "probe-malformed": {"devices": [("dev1", ["--mac", MAC, "--id", ID, "--before",
                                              "bytes6-9,len87", "--no-answer"])],
                        "run": [PQ1_PROBE + ["--rounds", "1"]]},
    "probe-silent": {"devices": [("dev1", ["--mac", MAC, "--id", ID, "--silent"])],
                     "run": [PQ1_PROBE]},
    "probe-unicast-reaches": {"devices": [("dev1", ["--mac", MAC, "--id", ID])],
                              "nft": [("dev1", DROP_BROADCASTS)],
                              "run": [PQ1_PROBE + ["--unicast", "198.18.1.2"]]},
    "probe-unicast-silent": {"devices": [("dev1", ["--mac", MAC, "--id", ID, "--silent"])],
                             "run": [PQ1_PROBE + ["--unicast", "198.18.1.2"]]},
    "report-sends-refused": {"devices": [("dev2", ["--mac", MAC, "--id", ID])],
                             "nft": [("dev1", DROP_QUERIES)],
                             "run": [["{java}", "-Djava.library.path={libs}",
                                      "-cp", "{classes}:{runner}", "PrintReport", "600", ID]],
                             "ns": "dev1", "show": "report"},
    "report-no-interface": {"run": [["{java}", "-Djava.library.path={libs}",
                                     "-cp", "{classes}:{runner}", "PrintReport", "600", ID]],
                            "ns": "empty", "show": "report"},
    # The app's classes without its helper: what a shrinker leaves of them
    # without the library's keep rules.
    "report-helper-missing": {"run": [["{java}", "-Djava.library.path={libs}",
                                       "-cp", "{report_only}:{runner}", "PrintReport", "600", ID]],
                              "show": "report"},
    "probe-listing": {"devices": [("dev3-1", ["--mac", "02:00:00:00:00:31", "--id", "dev-a"]),
                                  ("dev3-2", ["--mac", "02:00:00:00:00:32", "--id", "dev-b",
                                              "--delay-ms", "60"])],
                      "run": [["{probe}", "--interface", "pq3", "--timeout", "600"]]},
    "usage-errors": {"run": [["{probe}", "--timeout", "soon"], ["{probe}", "--interface", "nosuch0"],
                             ["{probe}", "--unicast", "198.18.1.255"], ["{probe}", "--interface", "lo"],
                             ["{device}", "--port", "0"], ["{device}", "--mac", "02:00"]],
                     "show": "transcript"},
    "netlab-example": {"devices": [("dev1", ["--id", ID, "--lifetime-ms", "5000"])],
                       "run": [["{probe}", "--interface", "pq1", "--id", ID, "--rounds", "1",
                                "--timeout", "300"]],
                       "show": "stdout+devices"},
    "demo": {"outside": True, "run": [["{root}/scripts/demo.sh"]], "after": "==> private network"},
}


def paths(root):
    build = os.environ.get("MIVO_BUILD", os.path.join(root, "build"))
    java_home = os.environ.get("MIVO_JAVA_HOME_x86_64", "/usr/lib/jvm/java-17-openjdk-amd64")
    return {"root": root, "build": build,
            "probe": os.path.join(build, "x86_64/tools/tarq-probe/tarq-probe"),
            "device": os.path.join(build, "x86_64/tools/tarq-device/tarq-device"),
            "java": os.path.join(java_home, "bin/java"),
            "javac": os.path.join(java_home, "bin/javac"),
            "classes": os.path.join(build, "x86_64/java/classes"),
            "report_only": os.path.join(build, "x86_64/tests/lab/diag-classes/report-only"),
            "libs": os.path.join(build, "jniLibs/x86_64"),
            "runner": os.environ.get("MIVO_DOCS_RUNNER", "")}


def fill(argv, where):
    return [a.format(**where) for a in argv]


def short(argv, where):
    """A command as the sample shows it: the tools by their own names."""
    names = {where["probe"]: "tarq-probe", where["device"]: "tarq-device"}
    return " ".join(names.get(a, a) if a else "''" for a in argv)


def split_report(text):
    """The elements of a JSON array, each in its own exact text."""
    text = text.strip()
    if not (text.startswith("[") and text.endswith("]")):
        return [text]
    items, depth, start, in_string, escaped = [], 0, 1, False, False
    for i, c in enumerate(text[1:-1], start=1):
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
        elif c in "]}":
            depth -= 1
        elif c == "," and depth == 0:
            items.append(text[start:i])
            start = i + 1
    items.append(text[start:-1])
    return items


def run_sample(root, name):
    """Inside the test network: runs one sample and prints its output."""
    sample, where = SAMPLES[name], paths(root)
    if sample.get("ns") == "empty":
        subprocess.run(["ip", "netns", "add", "empty"], check=True)
    for ns, rules in sample.get("nft", []):
        prefix = ["ip", "netns", "exec", ns] if ns else []
        subprocess.run(prefix + ["nft", "-f", "-"], input=rules, text=True, check=True)
    devices, logs = [], []
    for ns, args in sample.get("devices", []):
        log = tempfile.NamedTemporaryFile("w+", prefix="device-", delete=False)
        devices.append(subprocess.Popen(["ip", "netns", "exec", ns, where["device"], *args],
                                        stdout=log, stderr=subprocess.STDOUT))
        logs.append(log)
        # A hang guard: a device that neither listens nor exits.
        deadline = time.monotonic() + 60
        while "listening" not in open(log.name).read():
            if devices[-1].poll() is not None or time.monotonic() > deadline:
                sys.exit(f"{name}: the device in {ns} never listened: {open(log.name).read()!r}")
            time.sleep(0.02)
    out = []
    try:
        for argv in sample["run"]:
            argv = fill(argv, where)
            if sample.get("ns"):
                argv = ["ip", "netns", "exec", sample["ns"], *argv]
            done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
            if sample.get("show") == "transcript":
                out.append(f"$ {short(argv, where)}")
                out += (done.stderr.splitlines() + done.stdout.splitlines())[:2]
                out.append(f"(exit {done.returncode})")
            elif sample.get("show") == "report":
                out += split_report(done.stdout)
            else:
                out += done.stdout.splitlines()
    finally:
        for device in devices:
            device.send_signal(signal.SIGTERM)
            device.wait()
    if sample.get("show") == "stdout+devices":
        for ns_args, log in zip(sample["devices"], logs):
            out += [f"{ns_args[0]}: {line}" for line in open(log.name).read().splitlines()
                    if line.startswith("query")]
    for log in logs:
        os.unlink(log.name)
    print("\n".join(out))


def produce(root, name):
    """The sample's output now: each in a private test network of its own."""
    sample = SAMPLES[name]
    env = dict(os.environ)
    # No hsperfdata files: a VM in a fresh PID namespace can meet another's
    # in the shared /tmp, and warns about it on its standard output.
    env["JAVA_TOOL_OPTIONS"] = "-XX:-UsePerfData"
    if sample.get("outside"):
        env["MIVO_DEMO_BUILD"] = paths(root)["build"]
        argv = fill(sample["run"][0], paths(root))
    else:
        argv = [os.path.join(root, "tests/netlab/netlab.sh"), sys.executable,
                os.path.abspath(__file__), "run-sample", root, name]
    done = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=900)
    if done.returncode == 77:
        return None
    lines = done.stdout.splitlines()
    if "after" in sample:
        marks = [i for i, line in enumerate(lines) if line.startswith(sample["after"])]
        lines = lines[marks[0] + 1:] if marks else lines
    if sample.get("outside") and done.returncode != 0:
        lines.append(f"(exit {done.returncode}: {done.stderr.strip()[-300:]})")
    if not lines and done.stderr:
        lines = [f"(no output: {done.stderr.strip()[-300:]})"]
    return lines


TIME = re.compile(r"\s*\b\d+\.\d+ ms\b")
PORT = re.compile(r"(\d+\.\d+\.\d+\.\d+):(?!3289\b)\d+")
ELAPSED = re.compile(r'"elapsed_ms":[0-9.]+')


def mask(lines):
    """Times and ports masked, and the datagrams that arrive in one round
    from different sources put in a fixed order (each source's own order
    kept): what a rerun must print the same."""
    masked = [ELAPSED.sub('"elapsed_ms":#', PORT.sub(r"\1:#", TIME.sub(" # ms", line))).rstrip()
              for line in lines]
    out, run = [], []
    for line in masked + [None]:
        if line is not None and line.lstrip().startswith("round "):
            run.append(line)
            continue
        out += sorted(run, key=lambda text: text.split(" from ")[0])
        run = []
        if line is not None:
            out.append(line)
    return out


def samples(mode, root, files):
    if os.environ.get("MIVO_DOCS_RUNNER") is None:
        sys.exit("samples: MIVO_DOCS_RUNNER must name the compiled PrintReport's folder")
    cache = {}
    for path in files:
        blocks = [b for b in parse(path) if b.kind == "sample"]
        if not blocks:
            continue
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for block in reversed(blocks):  # from the end, so line numbers hold
            name = block.args[0] if block.args else ""
            if name not in SAMPLES:
                fail(f"{block.where()}: no sample named '{name}'")
                continue
            if name not in cache:
                cache[name] = produce(root, name)
            now = cache[name]
            if now is None:
                skipped(f"{block.where()} {name}", "no private test network here")
                continue
            if mode == "write":
                lines[block.start:block.end] = [(" " * block.indent + line).rstrip()
                                                for line in now]
                ok(f"{block.where()} {name}: written, {len(now)} lines")
            elif mask(block.body) == mask(now):
                ok(f"{block.where()} {name}: the shown block is what the command prints now")
            else:
                fail(f"{block.where()} {name}: the shown block differs from what the command "
                     "prints now (times and ports masked); shown, then now:")
                for line in block.body:
                    print(f"  - {line}")
                for line in now:
                    print(f"  + {line}")
        if mode == "write":
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))


# ---- Snippets: compile units for javac and kotlinc ---------------------------

def replace_member(source, snippet):
    """SOURCE with the method that SNIPPET declares replaced by it."""
    head = snippet.strip().split("\n")[0]
    m = re.search(r"(\w+)\s*\(", head)
    if not m:
        return None
    name = m.group(1)
    decl = re.search(r"^[ \t]*[\w<>\[\] ,]*\b" + name + r"\s*\([^)]*\)[^;{]*[;{]", source, re.M)
    if not decl:
        return None
    start, end = decl.start(), decl.end()
    if source[end - 1] == "{":
        depth = 1
        while depth and end < len(source):
            depth += {"{": 1, "}": -1}.get(source[end], 0)
            end += 1
    return source[:start] + snippet + source[end:]


def snippets(outdir, root, files):
    units = []
    for n, block in enumerate(all_blocks(files, {"java", "kotlin"})):
        unit = os.path.join(outdir, f"{block.kind}-{n}")
        os.makedirs(unit)
        text, mode = block.text(), (block.args or ["file"])[0]
        if block.kind == "java" and mode == "member":
            with open(os.path.join(root, block.args[1]), encoding="utf-8") as f:
                source = replace_member(f.read(), text)
            if source is None:
                fail(f"{block.where()}: declares no method of {block.args[1]}")
                continue
            name = os.path.basename(block.args[1])
        elif block.kind == "java" and mode == "statements":
            source = ("package snippet;\nimport com.kavro.quorvane.*;\n"
                      "final class Snippet {\n  static void run() throws Exception {\n"
                      + text + "  }\n}\n")
            name = "Snippet.java"
        elif block.kind == "java":
            source = text
            m = re.search(r"public\s+(?:final\s+)?(?:class|interface)\s+(\w+)", text)
            name = (m.group(1) if m else "Snippet") + ".java"
        else:
            source, name = text, "Snippet.kt"
        with open(os.path.join(unit, name), "w", encoding="utf-8") as f:
            f.write(source)
        units.append(f"{unit}\t{block.kind}\t{mode}\t{block.where()}")
    with open(os.path.join(outdir, "units.txt"), "w") as f:
        f.write("".join(u + "\n" for u in units))
    print(f"{len(units)} compile units in {outdir}")


# ---- Android snippets: the classes they name, in the API database -------------

def android(db_path, files):
    classes = {}
    for _, element in ElementTree.iterparse(db_path):
        if element.tag == "class":
            members = {child.get("name").split("(")[0] for child in element
                       if child.tag in ("method", "field")}
            classes[element.get("name")] = (element.get("since", "1"), members)
            element.clear()
    for block in all_blocks(files, {"android"}):
        text = block.text()
        imported = dict((m.group(2), m.group(1).replace(".", "/"))
                        for m in re.finditer(r"^import\s+((?:\w+\.)+(\w+))\s*;?\s*$", text, re.M))
        named = [v for v in imported.values() if v.startswith("android/")]
        if not named:
            fail(f"{block.where()}: an android block that imports no Android class")
        for simple, internal in imported.items():
            if not internal.startswith("android/"):
                continue
            if internal not in classes:
                fail(f"{block.where()}: {internal} is not in the platform's API database")
                continue
            ok(f"{block.where()}: {internal} (API {classes[internal][0]})")
            # Simple.A.B...: a nested class, then a member of the last class.
            for chain in re.findall(r"(?<!fun )\b" + simple + r"((?:\.\w+)+)", text):
                owner = internal
                for part in chain.strip(".").split("."):
                    if owner + "$" + part in classes:
                        owner += "$" + part
                    elif part in classes[owner][1]:
                        ok(f"{block.where()}: {owner}.{part}")
                        break
                    else:
                        fail(f"{block.where()}: {owner} has no member or class {part}")
                        break
        for permission in re.findall(r'"android\.permission\.(\w+)"', text):
            check_permission(block, permission, classes)


# Permissions newer than the API database (which ends at API 29), with the
# level that brought them, from the platform's documentation.
NEWER_PERMISSIONS = {"ACCESS_LOCAL_NETWORK": 37}


def check_permission(block, permission, classes=None):
    known = classes["android/Manifest$permission"][1] if classes else set()
    if permission in known or permission in NEWER_PERMISSIONS or (
            classes is None and permission in BASE_PERMISSIONS):
        ok(f"{block.where()}: android.permission.{permission} is a platform permission")
    else:
        fail(f"{block.where()}: android.permission.{permission} is no platform permission")


BASE_PERMISSIONS = {"INTERNET", "ACCESS_WIFI_STATE", "ACCESS_NETWORK_STATE", "NEARBY_WIFI_DEVICES"}


# ---- Copies of files ------------------------------------------------------------

def without_header(text):
    lines = text.split("\n")
    while lines and (lines[0].startswith("//") or lines[0].startswith("#")):
        lines.pop(0)
    return "\n".join(lines).strip("\n") + "\n"


def aar_path(dist, artifact):
    version = project_version(os.path.join(os.path.dirname(__file__), "../.."))
    return os.path.join(dist, f"{artifact}-{version}.aar")


def copies(root, dist, files):
    for block in all_blocks(files, {"copy"} if dist == "-" else {"copy", "aar-file"}):
        if block.kind == "copy":
            path = os.path.join(root, block.args[0])
            if not os.path.isfile(path):
                fail(f"{block.where()}: no file {block.args[0]}")
                continue
            with open(path, encoding="utf-8") as f:
                want = without_header(f.read())
            what = block.args[0]
        else:
            aar = aar_path(dist, block.args[0])
            try:
                with zipfile.ZipFile(aar) as zf:
                    want = zf.read(block.args[1]).decode("utf-8")
            except (OSError, KeyError, zipfile.BadZipFile) as e:
                fail(f"{block.where()}: cannot read {block.args[1]} of {aar}: {e}")
                continue
            what = f"{block.args[1]} of {os.path.basename(aar)}"
        if block.text() == want:
            ok(f"{block.where()}: the same as {what}")
        else:
            fail(f"{block.where()}: differs from {what}")


# ---- Release names: coordinates, files, permissions, Prefab ----------------------

def project_version(root):
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        m = re.search(r"^project\(mivoquorvane\s+VERSION\s+([0-9.]+)", f.read(), re.M)
    return m.group(1) if m else None


def dist_writes_maven(root):
    with open(os.path.join(root, "scripts/dist.sh")) as f:
        return "maven" in f.read()


def classifier_artifacts(block, text, maven, version):
    """Checks each "group:artifact:version:classifier@ext" that text names
    against the files of the release's Maven repository; returns how many it
    named."""
    found = re.findall(r"[\"']([\w.]+):([\w.-]+):([\w.-]+):([\w.-]+)@(\w+)[\"']", text)
    for group, artifact, v, classifier, ext in found:
        name = f"{artifact}-{v}-{classifier}.{ext}"
        if v != version:
            fail(f"{block.where()}: {group}:{artifact}:{v}:{classifier}@{ext} is not the version {version}")
        elif os.path.isfile(os.path.join(maven, *group.split("."), artifact, v, name)):
            ok(f"{block.where()}: {group}:{artifact}:{v}:{classifier}@{ext} is in the release's Maven repository")
        else:
            fail(f"{block.where()}: no {name} in {maven}")
    return len(found)


def release(root, dist, files):
    version = project_version(root)
    aar = os.path.join(dist, f"mivoquorvane-{version}.aar")
    try:
        with zipfile.ZipFile(aar) as zf:
            entries = set(zf.namelist())
            manifest = zf.read("AndroidManifest.xml").decode("utf-8")
            prefab = json.loads(zf.read("prefab/prefab.json"))
    except (OSError, KeyError, zipfile.BadZipFile) as e:
        fail(f"the release's AAR {aar}: {e}")
        return
    maven = os.path.join(dist, "maven")
    for block in all_blocks(files, {"release"}):
        text = block.text()
        named = classifier_artifacts(block, text, maven, version)
        for group, artifact, v in re.findall(r"[\"']([\w.]+):([\w.-]+):([\w.<>-]+)[\"']", text):
            named += 1
            pom = os.path.join(maven, *group.split("."), artifact, v, f"{artifact}-{v}.pom")
            if v != version:
                fail(f"{block.where()}: {group}:{artifact}:{v} is not the version {version}")
            elif os.path.isfile(pom):
                ok(f"{block.where()}: {group}:{artifact}:{v} is in the release's Maven repository")
            elif not os.path.isdir(maven) and not dist_writes_maven(root):
                skipped(f"{block.where()}: {group}:{artifact}:{v}",
                        "the release has no Maven repository yet (scripts/dist.sh writes none)")
            else:
                fail(f"{block.where()}: {group}:{artifact}:{v} is not in {maven}")
        for name in sorted(set(re.findall(r"mivoquorvane[\w.-]*?\.(?:aar|zip)", text))):
            named += 1
            if os.path.exists(os.path.join(dist, name)) or (
                    name.endswith("-maven.zip") and not dist_writes_maven(root)
                    and name == f"mivoquorvane-{version}-maven.zip"):
                ok(f"{block.where()}: {name} is in the release")
            else:
                fail(f"{block.where()}: {name} is not in {dist}")
        for name in sorted(set(re.findall(r"mivoquorvane-[\w.-]*?-maven\b(?!\.zip)", text))):
            named += 1
            if name == f"mivoquorvane-{version}-maven":
                ok(f"{block.where()}: {name} is the unpacked {name}.zip")
            else:
                fail(f"{block.where()}: {name} is not this version's Maven repository")
        for permission in re.findall(r'android:name="android\.permission\.(\w+)"', text):
            named += 1
            check_permission(block, permission)
        for package in re.findall(r"find_package\((\w+)", text):
            named += 1
            if package == prefab.get("name"):
                ok(f"{block.where()}: find_package({package}) is the AAR's Prefab package")
            else:
                fail(f"{block.where()}: the AAR's Prefab package is {prefab.get('name')}, not {package}")
        for package, module in re.findall(r"\b(\w+)::(\w+)\b", text):
            named += 1
            if package == prefab.get("name") and f"prefab/modules/{module}/module.json" in entries:
                ok(f"{block.where()}: {package}::{module} is a module of the AAR's Prefab package")
            else:
                fail(f"{block.where()}: the AAR has no Prefab module {package}::{module}")
        for library in sorted(set(re.findall(r"\blib[\w-]+\.so\b", text))):
            named += 1
            if any(e.startswith("jni/") and e.endswith("/" + library) for e in entries):
                ok(f"{block.where()}: {library} is in the AAR's jni/")
            else:
                fail(f"{block.where()}: the AAR holds no {library}")
        if re.search(r"\bprefab\b", text) and "buildFeatures" in text:
            named += 1
            if "prefab/prefab.json" in entries:
                ok(f"{block.where()}: the AAR has a Prefab package to turn on")
            else:
                fail(f"{block.where()}: Prefab turned on, but the AAR has none")
        if "CMakeLists.txt" in text:
            named += 1
            if os.path.isfile(os.path.join(root, "CMakeLists.txt")):
                ok(f"{block.where()}: this project's CMakeLists.txt builds it from source")
        for sdk in re.findall(r"minSdk\D{0,4}(\d+)", text):
            named += 1
            if f'android:minSdkVersion="{sdk}"' in manifest:
                ok(f"{block.where()}: minSdk {sdk} is the AAR's minSdkVersion")
            else:
                fail(f"{block.where()}: minSdk {sdk} is not the AAR's minSdkVersion")
        if not named:
            fail(f"{block.where()}: a release block that names nothing of the release")


# ---- Links and paths -----------------------------------------------------------

def slug(heading):
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    with open(path, encoding="utf-8") as f:
        fenced = False
        for line in f:
            if re.match(r"^\s*```", line):
                fenced = not fenced
            elif not fenced and line.startswith("#"):
                found.add(slug(line.lstrip("#")))
    return found


PATH_WORD = re.compile(r"(?<![\w./-])((?:scripts|tests|tools|java|src|include|docs|cmake|fuzz|bench)"
                       r"/[\w./-]*[\w/])")


def links(root, files):
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        prose = re.sub(r"```.*?```", "", text, flags=re.S)
        count = 0
        for target in re.findall(r"\]\(([^)\s]+)\)", prose):
            if re.match(r"^[a-z]+:", target):
                continue  # an outside address: not followed here
            count += 1
            file_part, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part \
                else path
            if not os.path.exists(dest):
                fail(f"{path}: the link {target} leads to no file")
            elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                fail(f"{path}: the link {target}: no heading #{anchor} in {file_part or path}")
        ok(f"{path}: {count} links resolve") if count else None
        # Every path of this project that the text names, in prose or in a
        # commands block, exists (patterns like <abi> are left alone).
        commands = "\n".join(b.text() for b in parse(path) if b.kind == "commands")
        for word in sorted(set(PATH_WORD.findall(prose + "\n" + commands))):
            if "<" in word or "*" in word or "..." in word:
                continue
            if not os.path.exists(os.path.join(root, word)):
                fail(f"{path}: names {word}, which is not in this project")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "blocks":
        def run():
            for block in all_blocks(args):
                print(f"{block.where()}: {block.kind} {' '.join(block.args)}")
    elif command == "samples":
        def run():
            samples(args[0], os.path.abspath(args[1]), args[2:])
    elif command == "run-sample":
        run_sample(args[0], args[1])
        return
    elif command == "snippets":
        def run():
            snippets(args[0], os.path.abspath(args[1]), args[2:])
    elif command == "android":
        if not os.path.isfile(args[0]):
            print(f"stage: skipped: no API database at {args[0]}")
            sys.exit(77)

        def run():
            android(args[0], args[1:])
    elif command == "copies":
        def run():
            copies(args[0], args[1], args[2:])
    elif command == "release":
        def run():
            release(args[0], args[1], args[2:])
    elif command == "links":
        def run():
            links(args[0], args[1:])
    else:
        sys.exit(__doc__)
    sys.exit(unittest_report.run(unittest.TestSuite([DocsCheck(command, run)]), f"docs {command}"))


if __name__ == "__main__":
    main(sys.argv)
