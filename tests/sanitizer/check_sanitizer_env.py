#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Each test that sets ASAN_OPTIONS runs a sanitized program.

  check_sanitizer_env.py CTEST BUILD_DIR

Reads the tests of BUILD_DIR from CTest (`--show-only=json-v1`, which runs
nothing) and, for each test whose environment sets ASAN_OPTIONS, looks for
the ASan runtime (`__asan_init`) in the programs of its command line. A test
that sets the options for a program built without ASan reads options meant
for another build, and is refused by name.
"""
import json
import os
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True,
                         text=True, check=True)


def sanitized(path):
    try:
        with open(path, "rb") as f:
            head = f.read(4)
            return head == b"\x7fELF" and b"__asan_init" in head + f.read()
    except OSError:
        return False


refused = []
checked = 0
for test in json.loads(listing.stdout)["tests"]:
    env = next((p["value"] for p in test.get("properties", []) if p["name"] == "ENVIRONMENT"), [])
    if not any(e.startswith("ASAN_OPTIONS=") for e in env):
        continue
    checked += 1
    programs = [a for a in test.get("command", []) if os.path.isfile(a)]
    if not any(sanitized(p) for p in programs):
        refused.append(test["name"])
for name in refused:
    print(f"FAIL: {name} sets ASAN_OPTIONS for a program built without ASan")
print(f"{checked} tests set ASAN_OPTIONS, {len(refused)} for a program without ASan")
sys.exit(1 if refused else 0)
