#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""check_version.py CMAKELISTS CHANGELOG AAR [--readme DOC]... [TOOL...]

The project has one version: the one of project(mivoquorvane VERSION ...)
in CMAKELISTS. Checks that the top release of CHANGELOG (Keep a Changelog:
`## [X.Y.Z] - YYYY-MM-DD`, below an optional `## [Unreleased]`), the AAR's
file name (mivoquorvane-X.Y.Z.aar), its prefab.json, and the `--version`
line of each TOOL (`NAME X.Y.Z`) all give that same version, and so does
every versioned name that each DOC mentions: the release's files
(mivoquorvane-X.Y.Z.aar, mivoquorvane-diag-X.Y.Z-tarq-probe.zip, ...) and
the Maven coordinates (com.kavro:mivoquorvane:X.Y.Z). Each place is a case
of the unittest report (tests/support/unittest_report.py); exits 1 if any
differs.
"""
import json
import os
import re
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_report  # noqa: E402


def cmake_version(path):
    with open(path) as f:
        m = re.search(r"^project\(mivoquorvane\s+VERSION\s+([0-9.]+)\b", f.read(), re.M)
    return m.group(1) if m else None


def changelog_version(path):
    with open(path) as f:
        for line in f:
            m = re.match(r"^## \[([^\]]+)\](.*)$", line.rstrip("\n"))
            if not m or m.group(1) == "Unreleased":
                continue
            return m.group(1) if re.fullmatch(r" - \d{4}-\d{2}-\d{2}", m.group(2)) else None
    return None


def aar_name_version(path):
    m = re.fullmatch(r"mivoquorvane-([0-9.]+)\.aar", os.path.basename(path))
    return m.group(1) if m else None


def prefab_version(path):
    with zipfile.ZipFile(path) as zf:
        return json.loads(zf.read("prefab/prefab.json")).get("version")


VERSIONED_NAMES = [r"mivoquorvane(?:-diag)?-([0-9]+(?:\.[0-9]+)+)[-.]",
                   r"com\.kavro:mivoquorvane(?:-diag)?:([0-9]+(?:\.[0-9]+)+)"]


def readme_versions(path):
    with open(path) as f:
        text = f.read()
    found = {v for pattern in VERSIONED_NAMES for v in re.findall(pattern, text)}
    return ", ".join(sorted(found)) if found else None


def tool_version(command):
    name = os.path.basename(command)
    out = subprocess.run([command, "--version"], capture_output=True, text=True, check=False)
    m = re.fullmatch(re.escape(name) + r" (\S+)\n", out.stdout)
    return m.group(1) if m and out.returncode == 0 else None


class OneVersion(unittest.TestCase):
    """VERSION is CMakeLists.txt's; PLACES (where, the version found there)."""

    VERSION, PLACES = None, []

    def test_places(self):
        """one version"""
        self.assertIsNotNone(self.VERSION, "CMakeLists.txt names no version")
        for place, found in self.PLACES:
            with self.subTest(f"{place}: {found}"):
                self.assertEqual(found, self.VERSION, f"{place} gives {found}, not {self.VERSION}")


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    version = cmake_version(argv[1])
    print(f"CMakeLists.txt: {version}")
    places = [("CHANGELOG top release", changelog_version(argv[2])),
              ("AAR name", aar_name_version(argv[3])),
              ("prefab.json", prefab_version(argv[3]))]
    tools = argv[4:]
    while tools[:1] == ["--readme"]:
        places.append((f"versioned names in {tools[1]}", readme_versions(tools[1])))
        tools = tools[2:]
    places += [(f"{os.path.basename(t)} --version", tool_version(t)) for t in tools]
    OneVersion.VERSION, OneVersion.PLACES = version, places
    return unittest_report.run(unittest.TestSuite([OneVersion("test_places")]), "check_version")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
