#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""check_diag_aar.py AAR [--mutants]

Checks the in-app report's AAR that scripts/dist.sh writes, printing
`ok: CHECK` or `FAIL: CHECK: why` for each check, and exits 1 if any failed:
  layout     exactly the entries of an AAR with the report's library for the
             four ABIs, every CRC sound;
  manifest   a library manifest of its own package, minSdkVersion 21 and the
             INTERNET permission;
  classes    classes.jar holds TarqDiagnostics alone, compiled for Java 7
             (class file version 51), the language level of API 21;
  proguard   proguard.txt keeps the names of TarqDiagnostics' native method;
  libraries  each ABI's library is an ELF file of that ABI's machine.

With --mutants it breaks a copy in one way at a time and prints
`ok: refuses MUTANT` for each copy that the named check refuses.
"""
import io
import os
import struct
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

ABIS = {"arm64-v8a": (2, 183), "armeabi-v7a": (1, 40), "x86": (1, 3), "x86_64": (2, 62)}
ANDROID_NS = "{http://schemas.android.com/apk/res/android}"
CLASS = "com/kavro/quorvane/TarqDiagnostics.class"
LIBRARY = "libmivoquorvane-diag.so"


class Failed(Exception):
    pass


def require(condition, why):
    if not condition:
        raise Failed(why)


def check_layout(entries):
    want = {"AndroidManifest.xml", "classes.jar", "proguard.txt", "R.txt"}
    want |= {f"jni/{abi}/{LIBRARY}" for abi in ABIS}
    require(set(entries) == want, f"entries differ: extra {sorted(set(entries) - want)}, "
            f"missing {sorted(want - set(entries))}")
    require(entries["R.txt"] == b"", "R.txt is not empty")


def check_manifest(entries):
    try:
        root = ET.fromstring(entries["AndroidManifest.xml"])
    except ET.ParseError as e:
        raise Failed(f"not XML: {e}")
    require(root.tag == "manifest", "the root is not <manifest>")
    require(root.get("package") == "com.kavro.mivoquorvane.diag",
            f"package is {root.get('package')!r}")
    sdk = root.find("uses-sdk")
    require(sdk is not None and sdk.get(ANDROID_NS + "minSdkVersion") == "21",
            "minSdkVersion is not 21")
    permissions = {p.get(ANDROID_NS + "name") for p in root.findall("uses-permission")}
    require("android.permission.INTERNET" in permissions, "no INTERNET permission")
    require(root.find("application") is None, "a library manifest has no <application>")


def check_classes(entries):
    try:
        jar = zipfile.ZipFile(io.BytesIO(entries["classes.jar"]))
    except zipfile.BadZipFile as e:
        raise Failed(f"classes.jar is no zip: {e}")
    names = set(jar.namelist())
    require(names == {"META-INF/MANIFEST.MF", CLASS}, f"classes.jar holds {sorted(names)}")
    data = jar.read(CLASS)
    require(len(data) >= 8 and data[:4] == b"\xca\xfe\xba\xbe", "not a class file")
    major = struct.unpack(">H", data[6:8])[0]
    require(major == 51, f"class file version {major}, not 51 (Java 7)")


def check_proguard(entries):
    rules = entries["proguard.txt"].decode("utf-8")
    require("class com.kavro.quorvane.TarqDiagnostics" in rules, "TarqDiagnostics is not named")
    require("-keepclasseswithmembernames" in rules and "native <methods>;" in rules,
            "the native method's names are not kept")


def check_libraries(entries):
    for abi, (elf_class, machine) in ABIS.items():
        data = entries[f"jni/{abi}/{LIBRARY}"]
        require(len(data) > 20 and data[:4] == b"\x7fELF", f"{abi}: not ELF")
        require(data[4] == elf_class, f"{abi}: ELF class {data[4]}, not {elf_class}")
        got = struct.unpack("<H", data[18:20])[0]
        require(got == machine, f"{abi}: machine {got}, not {machine}")


CHECKS = [("layout", check_layout), ("manifest", check_manifest), ("classes", check_classes),
          ("proguard", check_proguard), ("libraries", check_libraries)]


def read(path):
    with zipfile.ZipFile(path) as zf:
        bad = zf.testzip()
        if bad is not None:
            raise Failed(f"bad CRC in {bad}")
        return {i.filename: zf.read(i) for i in zf.infolist()}


def run(path):
    """Returns the names of the checks that fail."""
    try:
        entries = read(path)
    except (Failed, zipfile.BadZipFile) as e:
        print(f"FAIL: layout: {e}")
        return {"layout"}
    failed = set()
    for name, check in CHECKS:
        try:
            check(entries)
            print(f"ok: {name}")
        except (Failed, KeyError) as e:
            print(f"FAIL: {name}: {e}")
            failed.add(name)
    return failed


def jar_of(classes):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")
        for name, data in classes.items():
            zf.writestr(name, data)
    return out.getvalue()


def java8(data):
    return data[:6] + struct.pack(">H", 52) + data[8:]


def mutants(entries):
    jar = zipfile.ZipFile(io.BytesIO(entries["classes.jar"]))
    klass = jar.read(CLASS)
    yield "layout", "a library missing", {k: v for k, v in entries.items()
                                          if k != f"jni/x86/{LIBRARY}"}
    yield "manifest", "the app's package", dict(entries, **{"AndroidManifest.xml": entries[
        "AndroidManifest.xml"].replace(b"com.kavro.mivoquorvane.diag", b"com.kavro.quorvane")})
    yield "classes", "an empty jar", dict(entries, **{"classes.jar": jar_of({})})
    yield "classes", "a Java 8 class", dict(entries, **{"classes.jar": jar_of({CLASS: java8(klass)})})
    yield "proguard", "no keep rule", dict(entries, **{"proguard.txt": b"# nothing\n"})
    yield "libraries", "an x86 library in the arm64 folder", dict(
        entries, **{f"jni/arm64-v8a/{LIBRARY}": entries[f"jni/x86/{LIBRARY}"]})


def main(argv):
    if len(argv) == 3 and argv[2] == "--mutants":
        entries = read(argv[1])
        status = 0
        with tempfile.TemporaryDirectory() as tmp:
            for check, what, broken in mutants(entries):
                path = os.path.join(tmp, "mutant.aar")
                with zipfile.ZipFile(path, "w") as zf:
                    for name, data in sorted(broken.items()):
                        zf.writestr(name, data)
                with open(os.devnull, "w") as quiet:
                    stdout, sys.stdout = sys.stdout, quiet
                    try:
                        failed = run(path)
                    finally:
                        sys.stdout = stdout
                if check in failed:
                    print(f"ok: refuses {what} ({check})")
                else:
                    print(f"FAIL: {what} not refused by {check} (failed: {sorted(failed)})")
                    status = 1
        return status
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if run(argv[1]) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
