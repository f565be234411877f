#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a release ships for one ABI, unpacked as it ships.

  unpack_shipped.py ABI DIST OUT   writes into OUT (emptied first):
      OUT/<aar>/...          every file of each AAR in DIST for ABI (its
                             jni/ABI libraries and its Prefab module's);
      OUT/lib/               the jni/ABI libraries of all AARs side by side,
                             as an APK's lib/ABI holds them;
      OUT/tarq-probe-ABI     the probe, as DIST holds it.
    Fails when DIST holds no library or no probe for ABI.
  unpack_shipped.py --list OUT     prints each ELF file under OUT but lib/
                                   (NUL after each), sorted.
"""
import os
import shutil
import sys
import zipfile


def for_abi(name, abi):
    parts = name.split("/")
    return (len(parts) == 3 and parts[0] == "jni" and parts[1] == abi) or (
        "android." + abi in parts[:-1] and parts[0] == "prefab"
    )


def unpack(abi, dist, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "lib"))
    libraries = 0
    for aar in sorted(f for f in os.listdir(dist) if f.endswith(".aar")):
        with zipfile.ZipFile(os.path.join(dist, aar)) as archive:
            for name in archive.namelist():
                if name.endswith("/") or not for_abi(name, abi):
                    continue
                target = os.path.join(out, aar, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as copy:
                    copy.write(archive.read(name))
                if name.startswith("jni/"):
                    shutil.copyfile(target, os.path.join(out, "lib", os.path.basename(name)))
                    libraries += 1
    probe = os.path.join(dist, "tarq-probe-" + abi)
    if libraries == 0 or not os.path.isfile(probe):
        sys.exit(f"unpack_shipped: {dist} holds no library or no tarq-probe-{abi}")
    shutil.copyfile(probe, os.path.join(out, os.path.basename(probe)))
    os.chmod(os.path.join(out, os.path.basename(probe)), 0o755)
    print(f"unpacked for {abi}: {', '.join(sorted(os.listdir(os.path.join(out, 'lib'))))}, "
          f"tarq-probe-{abi}")


def list_elves(out):
    found = []
    for root, _, files in os.walk(out):
        if os.path.relpath(root, out).split(os.sep)[0] == "lib":
            continue
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    found.append(path)
    for path in sorted(found):
        sys.stdout.write(path + "\0")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        list_elves(sys.argv[2])
    elif len(sys.argv) == 4:
        unpack(*sys.argv[1:])
    else:
        sys.exit(__doc__)
