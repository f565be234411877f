#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""check_aar.py SOURCE_DIR AAR VERSION NDK_MAJOR [--mutants]

Checks the AAR that scripts/dist.sh writes, printing `ok: CHECK` or
`FAIL: CHECK: why` for each check, and exits 1 if any failed:
  layout      exactly the entries of an AAR with the four ABIs and the Prefab
              module, file entries only, every CRC sound;
  prefab      prefab.json, module.json and each abi.json hold the Prefab
              fields with the right types and values;
  manifest    AndroidManifest.xml parses as XML: a library manifest with its
              own package, minSdkVersion 21 and the INTERNET permission;
  proguard    proguard.txt keeps NetIFInfo's four static methods (by the
              names and signatures the library looks up) and the names of
              QrCodeController's native methods;
  classes     classes.jar is a jar without a single class;
  header      the Prefab header is include/mivoquorvane.h, byte for byte;
  libraries   each ABI's library is the same in jni/ and in the Prefab
              module, and is an ELF file of that ABI's machine.

With --mutants it instead breaks a copy of the AAR in one way at a time and
prints `ok: refuses MUTANT` for each copy that the named check refuses.
"""
import io
import json
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

ABIS = {  # ABI: (ELF class, e_machine)
    "arm64-v8a": (2, 183),
    "armeabi-v7a": (1, 40),
    "x86": (1, 3),
    "x86_64": (2, 62),
}
MODULE = "prefab/modules/mivoquorvane/"
ANDROID_NS = "{http://schemas.android.com/apk/res/android}"
APP_PACKAGE = "com.kavro.quorvane"


def expected_entries():
    names = {"AndroidManifest.xml", "classes.jar", "proguard.txt", "R.txt",
             "prefab/prefab.json", MODULE + "module.json", MODULE + "include/mivoquorvane.h"}
    for abi in ABIS:
        names |= {f"jni/{abi}/libmivoquorvane.so",
                  f"{MODULE}libs/android.{abi}/abi.json",
                  f"{MODULE}libs/android.{abi}/libmivoquorvane.so"}
    return names


class Failed(Exception):
    pass


def require(condition, why):
    if not condition:
        raise Failed(why)


def check_fields(what, value, fields):
    """fields: name -> (type, expected value or None for any)."""
    require(isinstance(value, dict), f"{what} is not a JSON object")
    require(set(value) == set(fields), f"{what} has the keys {sorted(value)}, not {sorted(fields)}")
    for name, (kind, expected) in fields.items():
        got = value[name]
        # bool is an int in Python; a JSON true is no number here.
        require(isinstance(got, kind) and not (kind is int and isinstance(got, bool)),
                f"{what}: {name} is {got!r}, not of type {kind.__name__}")
        require(expected is None or got == expected, f"{what}: {name} is {got!r}, not {expected!r}")


def load_json(entries, name):
    try:
        return json.loads(entries[name].decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as e:
        raise Failed(f"{name} is not JSON: {e}")


def check_layout(zf, entries, ctx):
    names = [i.filename for i in zf.infolist()]
    require(len(names) == len(set(names)), "an entry appears twice")
    require(not [n for n in names if n.endswith("/")], "directory entries")
    missing, extra = expected_entries() - set(names), set(names) - expected_entries()
    require(not missing and not extra, f"missing {sorted(missing)}, unexpected {sorted(extra)}")
    require(zf.testzip() is None, "a CRC does not match")
    require(entries["R.txt"] == b"", "R.txt is not empty")


def check_prefab(zf, entries, ctx):
    package = load_json(entries, "prefab/prefab.json")
    check_fields("prefab.json", package, {"schema_version": (int, 2), "name": (str, "mivoquorvane"),
                                          "version": (str, ctx["version"]),
                                          "dependencies": (list, [])})
    # CMake reads the package version, so it must be numbers and dots.
    require(re.fullmatch(r"\d+(\.\d+){0,3}", package["version"]), "version is not numeric")
    module = load_json(entries, MODULE + "module.json")
    check_fields("module.json", module, {"export_libraries": (list, []),
                                         "library_name": (str, "libmivoquorvane"),
                                         "android": (dict, None)})
    check_fields("module.json android", module["android"], {})
    for abi in ABIS:
        check_fields(f"abi.json of {abi}", load_json(entries, f"{MODULE}libs/android.{abi}/abi.json"),
                     {"abi": (str, abi), "api": (int, 21), "ndk": (int, ctx["ndk"]),
                      "stl": (str, "none"), "static": (bool, False)})


def check_manifest(zf, entries, ctx):
    try:
        root = ET.fromstring(entries["AndroidManifest.xml"])
    except ET.ParseError as e:
        raise Failed(f"not XML: {e}")
    require(root.tag == "manifest", f"root element is {root.tag}")
    package = root.get("package", "")
    require(re.fullmatch(r"[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+", package), f"package {package!r}")
    require(package != APP_PACKAGE, "the library's package is the app classes' package")
    require(root.find("application") is None or not list(root.find("application")),
            "a library manifest declares no components")
    sdks = root.findall("uses-sdk")
    require(len(sdks) == 1 and sdks[0].get(ANDROID_NS + "minSdkVersion") == "21",
            "no single uses-sdk with minSdkVersion 21")
    permissions = [p.get(ANDROID_NS + "name") for p in root.findall("uses-permission")]
    require(permissions == ["android.permission.INTERNET"], f"permissions {permissions}")


JNI_TYPES = {"I": "int", "Z": "boolean", "B": "byte", "J": "long", "V": "void"}


def java_type(descriptor):
    """One JNI type descriptor as ProGuard writes the type, and the rest."""
    dims = 0
    while descriptor.startswith("["):
        dims, descriptor = dims + 1, descriptor[1:]
    if descriptor.startswith("L"):
        end = descriptor.index(";")
        name, rest = descriptor[1:end].replace("/", "."), descriptor[end + 1:]
    else:
        name, rest = JNI_TYPES[descriptor[0]], descriptor[1:]
    return name + "[]" * dims, rest


def proguard_member(name, signature):
    args, result = re.fullmatch(r"\((.*)\)(.+)", signature).groups()
    types = []
    while args:
        one, args = java_type(args)
        types.append(one)
    return f"public static {java_type(result)[0]} {name}({', '.join(types)});"


def helper_methods(source_dir):
    """The helper's methods as the library looks them up: (name, signature)."""
    with open(os.path.join(source_dir, "src/endpoints/net_if_info.h")) as f:
        text = f.read()
    return re.findall(r'StaticMethod \w+ = \{\s*"(\w+)",\s*"([^"]+)"\};', text)


def keep_rules(text):
    """Each rule of the file: (option, class name, [member lines])."""
    text = re.sub(r"#[^\n]*", "", text)
    rules = re.findall(r"(-keep[\w,]*)\s+class\s+([\w.$]+)\s*\{([^}]*)\}", text)
    return [(opt, cls, [" ".join(m.split()) for m in body.strip().splitlines() if m.strip()])
            for opt, cls, body in rules]


def check_proguard(zf, entries, ctx):
    rules = keep_rules(entries["proguard.txt"].decode("utf-8"))
    helper = [r for r in rules if r[1] == APP_PACKAGE + ".NetIFInfo"]
    require(len(helper) == 1 and helper[0][0] == "-keep", "no single -keep rule for NetIFInfo")
    methods = helper_methods(ctx["source"])
    require(len(methods) == 4, f"found {len(methods)} helper methods in net_if_info.h, not 4")
    for name, signature in methods:
        member = proguard_member(name, signature)
        require(member in helper[0][2], f"NetIFInfo's rule does not keep {member}")
    controller = [r for r in rules if r[1] == APP_PACKAGE + ".QrCodeController"]
    require(len(controller) == 1, "no single rule for QrCodeController")
    option = controller[0][0].split(",")[0]
    require(option in ("-keep", "-keepclasseswithmembernames", "-keepclasseswithmembers"),
            f"QrCodeController's rule is {option}, which lets R8 rename it")
    require("native <methods>;" in controller[0][2], "QrCodeController's rule keeps no native methods")


def check_classes(zf, entries, ctx):
    try:
        jar = zipfile.ZipFile(io.BytesIO(entries["classes.jar"]))
    except zipfile.BadZipFile as e:
        raise Failed(f"not a zip: {e}")
    names = jar.namelist()
    require("META-INF/MANIFEST.MF" in names, "no META-INF/MANIFEST.MF")
    require(jar.read("META-INF/MANIFEST.MF").startswith(b"Manifest-Version: 1.0\r\n"),
            "the manifest does not start with Manifest-Version")
    require(not [n for n in names if n.endswith(".class")], f"classes in the jar: {names}")


def check_header(zf, entries, ctx):
    with open(os.path.join(ctx["source"], "include/mivoquorvane.h"), "rb") as f:
        require(entries[MODULE + "include/mivoquorvane.h"] == f.read(),
                "differs from include/mivoquorvane.h")


def check_libraries(zf, entries, ctx):
    for abi, (elf_class, machine) in ABIS.items():
        lib = entries[f"jni/{abi}/libmivoquorvane.so"]
        require(lib == entries[f"{MODULE}libs/android.{abi}/libmivoquorvane.so"],
                f"{abi}: jni/ and the Prefab module hold different libraries")
        require(lib[:4] == b"\x7fELF" and lib[4] == elf_class and lib[5] == 1,
                f"{abi}: not a little-endian ELF file of class {elf_class}")
        got = int.from_bytes(lib[18:20], "little")
        require(got == machine, f"{abi}: machine {got}, not {machine}")


CHECKS = [("layout", check_layout), ("prefab", check_prefab), ("manifest", check_manifest),
          ("proguard", check_proguard), ("classes", check_classes), ("header", check_header),
          ("libraries", check_libraries)]


def run_checks(aar, ctx, quiet=False):
    """Returns the names of the checks that failed."""
    failed = []
    with zipfile.ZipFile(aar) as zf:
        entries = {i.filename: zf.read(i) for i in zf.infolist() if not i.filename.endswith("/")}
        for name, check in CHECKS:
            try:
                check(zf, entries, ctx)
                if not quiet:
                    print(f"ok: {name}")
            except (Failed, KeyError) as e:
                failed.append(name)
                if not quiet:
                    print(f"FAIL: {name}: {e}")
    return failed


def json_edit(name, edit):
    def mutate(entries):
        value = json.loads(entries[name])
        edit(value)
        entries[name] = json.dumps(value).encode()
    return mutate


def replace(name, old, new):
    def mutate(entries):
        assert old in entries[name], (name, old)
        entries[name] = entries[name].replace(old, new)
    return mutate


def put(name, data):
    def mutate(entries):
        entries[name] = data
    return mutate


def drop(name):
    def mutate(entries):
        del entries[name]
    return mutate


def jar_with(*names):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")
        for n in names:
            jar.writestr(n, b"\xca\xfe\xba\xbe")
    return buf.getvalue()


ABI_JSON = MODULE + "libs/android.x86/abi.json"
MUTANTS = [  # (name, check that must refuse it, mutation)
    ("no arm64 library", "layout", drop("jni/arm64-v8a/libmivoquorvane.so")),
    ("a stray file", "layout", put("jni/mips/libmivoquorvane.so", b"")),
    ("R.txt not empty", "layout", put("R.txt", b"int id x 0x7f010000\n")),
    ("schema_version 1", "prefab", json_edit("prefab/prefab.json", lambda v: v.update(schema_version=1))),
    ("another version", "prefab", json_edit("prefab/prefab.json", lambda v: v.update(version="0.1.0"))),
    ("no dependencies", "prefab", json_edit("prefab/prefab.json", lambda v: v.pop("dependencies"))),
    ("api 24", "prefab", json_edit(ABI_JSON, lambda v: v.update(api=24))),
    ("ndk as text", "prefab", json_edit(ABI_JSON, lambda v: v.update(ndk=str(v["ndk"])))),
    ("static true", "prefab", json_edit(ABI_JSON, lambda v: v.update(static=True))),
    ("stl c++_shared", "prefab", json_edit(ABI_JSON, lambda v: v.update(stl="c++_shared"))),
    ("abi of another folder", "prefab", json_edit(ABI_JSON, lambda v: v.update(abi="x86_64"))),
    ("module.json not JSON", "prefab", put(MODULE + "module.json", b"{export_libraries: []}")),
    ("manifest not XML", "manifest", replace("AndroidManifest.xml", b"</manifest>", b"")),
    ("minSdkVersion 23", "manifest", replace("AndroidManifest.xml", b'"21"', b'"23"')),
    ("no INTERNET", "manifest", replace("AndroidManifest.xml", b"android.permission.INTERNET",
                                        b"android.permission.NFC")),
    ("the app's package", "manifest", replace("AndroidManifest.xml", b'package="com.kavro.mivoquorvane"',
                                              b'package="com.kavro.quorvane"')),
    ("a helper method not kept", "proguard", replace("proguard.txt", b"getNetworkInterfaceName",
                                                     b"getNetworkInterfaceLabel")),
    ("a wrong helper signature", "proguard", replace("proguard.txt", b"getTargetSmartDeviceNetIfNum(int[])",
                                                     b"getTargetSmartDeviceNetIfNum(int)")),
    ("controller may be renamed", "proguard", replace("proguard.txt", b"-keepclasseswithmembernames,",
                                                      b"-keepclassmembernames,")),
    ("no rule for the controller", "proguard", replace("proguard.txt", b"class com.kavro.quorvane.QrCodeController",
                                                       b"class com.kavro.quorvane.Other")),
    ("classes.jar with the helper", "classes", put("classes.jar", jar_with("com/kavro/quorvane/NetIFInfo.class"))),
    ("classes.jar not a zip", "classes", put("classes.jar", b"PK")),
    ("an edited header", "header", replace(MODULE + "include/mivoquorvane.h", b"convertUnsignedShort",
                                           b"convertUnsignedInt")),
    ("x86 library in the arm64 folder", "libraries",
     lambda e: (e.__setitem__("jni/arm64-v8a/libmivoquorvane.so", e["jni/x86/libmivoquorvane.so"]),
                e.__setitem__(MODULE + "libs/android.arm64-v8a/libmivoquorvane.so",
                              e["jni/x86/libmivoquorvane.so"]))),
    ("Prefab and jni/ differ", "libraries",
     put(MODULE + "libs/android.x86/libmivoquorvane.so", b"\x7fELF\x01\x01" + b"\0" * 64)),
]


def run_mutants(aar, ctx):
    with zipfile.ZipFile(aar) as zf:
        original = {i.filename: zf.read(i) for i in zf.infolist()}
    refused_all = True
    with tempfile.TemporaryDirectory() as tmp:
        for name, check, mutate in MUTANTS:
            entries = dict(original)
            mutate(entries)
            path = os.path.join(tmp, "mutant.aar")
            with zipfile.ZipFile(path, "w") as zf:
                for entry, data in entries.items():
                    zf.writestr(entry, data)
            failed = run_checks(path, ctx, quiet=True)
            if check in failed:
                print(f"ok: refuses {name} ({check})")
            else:
                print(f"FAIL: refuses {name}: check {check} passed it (failed: {failed})")
                refused_all = False
    return refused_all


def main(argv):
    if len(argv) not in (5, 6) or (len(argv) == 6 and argv[5] != "--mutants"):
        sys.exit(__doc__)
    ctx = {"source": argv[1], "version": argv[3], "ndk": int(argv[4])}
    if len(argv) == 6:
        return 0 if run_mutants(argv[2], ctx) else 1
    return 1 if run_checks(argv[2], ctx) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
