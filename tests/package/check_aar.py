#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""check_aar.py KIND SOURCE_DIR AAR VERSION NDK_MAJOR [--mutants]

Checks one AAR that scripts/dist.sh writes, KIND mivoquorvane (the library)
or mivoquorvane-diag (the in-app report), each row of CHECKS a case of the
unittest report (tests/support/unittest_report.py: `ok: ...` or
`FAIL: ...: why` each, and a JUnit report with MIVO_JUNIT=FILE), and exits 1
if any failed:
  layout        exactly the entries of that AAR for the four ABIs, file
                entries only, every CRC sound, R.txt empty;
  aar-metadata  META-INF/com/android/build/gradle/aar-metadata.properties
                holds aarFormatVersion and aarMetadataVersion (both
                required, of major version 1) and an integer minCompileSdk,
                as the Android Gradle plugin's check reads them;
  prefab        (the library) prefab.json, module.json and each abi.json
                hold the Prefab fields with the right types and values;
  manifest      AndroidManifest.xml parses as XML: a library manifest with
                the AAR's own package, minSdkVersion 21 and INTERNET alone;
  proguard      proguard.txt keeps what the AAR's native code reaches by
                name: for the library, NetIFInfo's four static methods (the
                names and signatures the library looks up, whatever their
                access) and QrCodeController's native method names; for the
                report, TarqDiagnostics' native method names;
  classes       classes.jar holds exactly the AAR's classes (none for the
                library), compiled for Java 7, the language level of API 21;
  header        (the library) the Prefab header is include/mivoquorvane.h;
  libraries     each ABI's library is an ELF file of that ABI's machine, the
                same in jni/ and in the Prefab module;
  stripped      each library has no .debug_* section, keeps its symbol
                table (.symtab), from which an app's build takes the names
                of its functions, and keeps a GNU build ID, by which its full
                symbols are found.

With --mutants it instead breaks a copy of the AAR in one way at a time, a
row of MUTANTS each, and passes each copy that the named check refuses.
"""
import io
import json
import os
import re
import struct
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_report  # noqa: E402

ABIS = {  # ABI: (ELF class, e_machine)
    "arm64-v8a": (2, 183),
    "armeabi-v7a": (1, 40),
    "x86": (1, 3),
    "x86_64": (2, 62),
}
ANDROID_NS = "{http://schemas.android.com/apk/res/android}"
APP_PACKAGE = "com.kavro.quorvane"
AAR_METADATA = "META-INF/com/android/build/gradle/aar-metadata.properties"
PREFAB_MODULE = "prefab/modules/mivoquorvane/"

# What sets the two AARs apart.
AARS = {
    "mivoquorvane": {
        "package": "com.kavro.mivoquorvane",
        "library": "libmivoquorvane.so",
        "prefab": True,
        "classes": set(),
        # Class -> what its rule must keep: "helper" (the four methods the
        # library looks up) or "native" (the names of its native methods).
        "keeps": {APP_PACKAGE + ".NetIFInfo": "helper", APP_PACKAGE + ".QrCodeController": "native"},
    },
    "mivoquorvane-diag": {
        "package": "com.kavro.mivoquorvane.diag",
        "library": "libmivoquorvane-diag.so",
        "prefab": False,
        "classes": {"com/kavro/quorvane/TarqDiagnostics.class"},
        "keeps": {APP_PACKAGE + ".TarqDiagnostics": "native"},
    },
}


def expected_entries(aar):
    names = {"AndroidManifest.xml", "classes.jar", "proguard.txt", "R.txt", AAR_METADATA}
    lib = aar["library"]
    names |= {f"jni/{abi}/{lib}" for abi in ABIS}
    if aar["prefab"]:
        names |= {"prefab/prefab.json", PREFAB_MODULE + "module.json",
                  PREFAB_MODULE + "include/mivoquorvane.h"}
        for abi in ABIS:
            names |= {f"{PREFAB_MODULE}libs/android.{abi}/abi.json",
                      f"{PREFAB_MODULE}libs/android.{abi}/{lib}"}
    return names


class Failed(AssertionError):
    """A check's refusal: a failure of its case, not an error of the checker."""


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
    want = expected_entries(ctx["aar"])
    missing, extra = want - set(names), set(names) - want
    require(not missing and not extra, f"missing {sorted(missing)}, unexpected {sorted(extra)}")
    require(zf.testzip() is None, "a CRC does not match")
    require(entries["R.txt"] == b"", "R.txt is not empty")


def check_aar_metadata(zf, entries, ctx):
    properties = {}
    for line in entries[AAR_METADATA].decode("iso-8859-1").splitlines():
        if line.strip() and not line.lstrip().startswith(("#", "!")):
            key, sep, value = line.partition("=")
            require(sep, f"not a key=value line: {line!r}")
            properties[key.strip()] = value.strip()
    # The plugin requires both versions, and refuses a major version above
    # its own, which is 1.
    for key in ("aarFormatVersion", "aarMetadataVersion"):
        require(key in properties, f"no {key}, which the Android Gradle plugin requires")
        require(re.fullmatch(r"1(\.\d+){0,2}", properties[key]),
                f"{key} is {properties[key]!r}, not a version of major 1")
    require(re.fullmatch(r"\d+", properties.get("minCompileSdk", "")),
            f"minCompileSdk is {properties.get('minCompileSdk')!r}, not an integer")
    require(int(properties["minCompileSdk"]) <= 21,
            "minCompileSdk is above 21: the AARs need no newer platform to compile against than they run on")


def check_prefab(zf, entries, ctx):
    if not ctx["aar"]["prefab"]:
        return
    package = load_json(entries, "prefab/prefab.json")
    check_fields("prefab.json", package, {"schema_version": (int, 2), "name": (str, "mivoquorvane"),
                                          "version": (str, ctx["version"]),
                                          "dependencies": (list, [])})
    # CMake reads the package version, so it must be numbers and dots.
    require(re.fullmatch(r"\d+(\.\d+){0,3}", package["version"]), "version is not numeric")
    module = load_json(entries, PREFAB_MODULE + "module.json")
    check_fields("module.json", module, {"export_libraries": (list, []),
                                         "library_name": (str, "libmivoquorvane"),
                                         "android": (dict, None)})
    check_fields("module.json android", module["android"], {})
    for abi in ABIS:
        check_fields(f"abi.json of {abi}", load_json(entries, f"{PREFAB_MODULE}libs/android.{abi}/abi.json"),
                     {"abi": (str, abi), "api": (int, 21), "ndk": (int, ctx["ndk"]),
                      "stl": (str, "none"), "static": (bool, False)})


def check_manifest(zf, entries, ctx):
    try:
        root = ET.fromstring(entries["AndroidManifest.xml"])
    except ET.ParseError as e:
        raise Failed(f"not XML: {e}")
    require(root.tag == "manifest", f"root element is {root.tag}")
    package = root.get("package", "")
    require(package == ctx["aar"]["package"], f"package {package!r}, not {ctx['aar']['package']!r}")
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
    """The rule's line for a static method, with no access named: JNI
    reaches it whatever its access."""
    args, result = re.fullmatch(r"\((.*)\)(.+)", signature).groups()
    types = []
    while args:
        one, args = java_type(args)
        types.append(one)
    return f"static {java_type(result)[0]} {name}({', '.join(types)});"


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
    for cls, what in ctx["aar"]["keeps"].items():
        mine = [r for r in rules if r[1] == cls]
        require(len(mine) == 1, f"no single rule for {cls}")
        option, _, members = mine[0]
        if what == "helper":
            # -keep: the class's name and these members, used or not.
            require(option == "-keep", f"{cls}'s rule is {option}, not -keep")
            methods = helper_methods(ctx["source"])
            require(len(methods) == 4, f"found {len(methods)} helper methods in net_if_info.h, not 4")
            for name, signature in methods:
                member = proguard_member(name, signature)
                require(member in members, f"{cls}'s rule does not keep {member}")
        else:
            option = option.split(",")[0]
            require(option in ("-keep", "-keepclasseswithmembernames", "-keepclasseswithmembers"),
                    f"{cls}'s rule is {option}, which lets the shrinker rename it")
            require("native <methods>;" in members, f"{cls}'s rule keeps no native methods")


def check_classes(zf, entries, ctx):
    try:
        jar = zipfile.ZipFile(io.BytesIO(entries["classes.jar"]))
    except zipfile.BadZipFile as e:
        raise Failed(f"not a zip: {e}")
    names = set(jar.namelist())
    require("META-INF/MANIFEST.MF" in names, "no META-INF/MANIFEST.MF")
    require(jar.read("META-INF/MANIFEST.MF").startswith(b"Manifest-Version: 1.0\r\n"),
            "the manifest does not start with Manifest-Version")
    classes = {n for n in names if n.endswith(".class")}
    require(classes == ctx["aar"]["classes"], f"classes in the jar: {sorted(classes)}")
    for name in classes:
        data = jar.read(name)
        require(data[:4] == b"\xca\xfe\xba\xbe", f"{name} is not a class file")
        major = struct.unpack(">H", data[6:8])[0]
        require(major == 51, f"{name}: class file version {major}, not 51 (Java 7)")


def check_header(zf, entries, ctx):
    if not ctx["aar"]["prefab"]:
        return
    with open(os.path.join(ctx["source"], "include/mivoquorvane.h"), "rb") as f:
        require(entries[PREFAB_MODULE + "include/mivoquorvane.h"] == f.read(),
                "differs from include/mivoquorvane.h")


def libraries(entries, ctx):
    for abi in ABIS:
        yield abi, entries[f"jni/{abi}/{ctx['aar']['library']}"]


def check_libraries(zf, entries, ctx):
    for abi, lib in libraries(entries, ctx):
        elf_class, machine = ABIS[abi]
        if ctx["aar"]["prefab"]:
            require(lib == entries[f"{PREFAB_MODULE}libs/android.{abi}/{ctx['aar']['library']}"],
                    f"{abi}: jni/ and the Prefab module hold different libraries")
        require(lib[:4] == b"\x7fELF" and lib[4] == elf_class and lib[5] == 1,
                f"{abi}: not a little-endian ELF file of class {elf_class}")
        got = int.from_bytes(lib[18:20], "little")
        require(got == machine, f"{abi}: machine {got}, not {machine}")


def section_names(elf):
    """The section names of a little-endian ELF file."""
    if elf[4] == 2:
        shoff, = struct.unpack_from("<Q", elf, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
        offset_at, name_at, fmt = 0x18, 0, "<Q"
    else:
        shoff, = struct.unpack_from("<I", elf, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x2E)
        offset_at, name_at, fmt = 0x10, 0, "<I"
    header = lambda i: shoff + i * shentsize
    strtab, = struct.unpack_from(fmt, elf, header(shstrndx) + offset_at)
    names = []
    for i in range(shnum):
        at, = struct.unpack_from("<I", elf, header(i) + name_at)
        end = elf.index(b"\0", strtab + at)
        names.append(elf[strtab + at:end].decode("ascii", "replace"))
    return names


def check_stripped(zf, entries, ctx):
    for abi, lib in libraries(entries, ctx):
        try:
            names = section_names(lib)
        except (struct.error, ValueError, IndexError) as e:
            raise Failed(f"{abi}: unreadable section headers: {e}")
        debug = [n for n in names if n.startswith(".debug")]
        require(not debug, f"{abi}: debug sections {debug}")
        require(".symtab" in names, f"{abi}: no symbol table (.symtab)")
        require(".note.gnu.build-id" in names, f"{abi}: no GNU build ID")


CHECKS = [("layout", check_layout), ("aar-metadata", check_aar_metadata), ("prefab", check_prefab),
          ("manifest", check_manifest), ("proguard", check_proguard), ("classes", check_classes),
          ("header", check_header), ("libraries", check_libraries), ("stripped", check_stripped)]


def entries_of(zf):
    return {i.filename: zf.read(i) for i in zf.infolist() if not i.filename.endswith("/")}


def failing_checks(aar, ctx):
    """The names of the checks that refuse the AAR at path aar."""
    failed = []
    with zipfile.ZipFile(aar) as zf:
        entries = entries_of(zf)
        for name, check in CHECKS:
            try:
                check(zf, entries, ctx)
            except (Failed, KeyError):
                failed.append(name)
    return failed


# ---- Broken copies ------------------------------------------------------------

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


def every_library(edit):
    """Applies edit(bytes) -> bytes to every copy of the AAR's libraries."""
    def mutate(entries):
        for name in entries:
            if name.endswith(".so"):
                entries[name] = edit(entries[name])
    return mutate


def jar_with(*names, major=51):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")
        for n in names:
            jar.writestr(n, b"\xca\xfe\xba\xbe\0\0" + struct.pack(">H", major))
    return buf.getvalue()


def libraries_of(abi, other):
    """Puts the libraries of ABI other in the folders of abi."""
    def mutate(entries):
        for name in list(entries):
            if name.endswith(".so") and (f"jni/{abi}/" in name or f"android.{abi}/" in name):
                entries[name] = entries[name.replace(abi, other)]
    return mutate


ABI_JSON = PREFAB_MODULE + "libs/android.x86/abi.json"
MAIN, DIAG, BOTH = {"mivoquorvane"}, {"mivoquorvane-diag"}, set(AARS)
MUTANTS = [  # (AARs it applies to, name, check that must refuse it, mutation)
    (MAIN, "no arm64 library", "layout", drop("jni/arm64-v8a/libmivoquorvane.so")),
    (DIAG, "no x86 library", "layout", drop("jni/x86/libmivoquorvane-diag.so")),
    (BOTH, "a stray file", "layout", put("jni/mips/libmivoquorvane.so", b"")),
    (BOTH, "R.txt not empty", "layout", put("R.txt", b"int id x 0x7f010000\n")),
    (BOTH, "no AAR metadata", "layout", drop(AAR_METADATA)),
    (BOTH, "no aarFormatVersion", "aar-metadata", replace(AAR_METADATA, b"aarFormatVersion=1.0\n", b"")),
    (BOTH, "no aarMetadataVersion", "aar-metadata", replace(AAR_METADATA, b"aarMetadataVersion=1.0\n", b"")),
    (BOTH, "aarFormatVersion 2.0", "aar-metadata", replace(AAR_METADATA, b"aarFormatVersion=1.0", b"aarFormatVersion=2.0")),
    (BOTH, "minCompileSdk as a codename", "aar-metadata", replace(AAR_METADATA, b"minCompileSdk=21", b"minCompileSdk=L")),
    (MAIN, "schema_version 1", "prefab", json_edit("prefab/prefab.json", lambda v: v.update(schema_version=1))),
    (MAIN, "another version", "prefab", json_edit("prefab/prefab.json", lambda v: v.update(version="0.1.0"))),
    (MAIN, "no dependencies", "prefab", json_edit("prefab/prefab.json", lambda v: v.pop("dependencies"))),
    (MAIN, "api 24", "prefab", json_edit(ABI_JSON, lambda v: v.update(api=24))),
    (MAIN, "ndk as text", "prefab", json_edit(ABI_JSON, lambda v: v.update(ndk=str(v["ndk"])))),
    (MAIN, "static true", "prefab", json_edit(ABI_JSON, lambda v: v.update(static=True))),
    (MAIN, "stl c++_shared", "prefab", json_edit(ABI_JSON, lambda v: v.update(stl="c++_shared"))),
    (MAIN, "abi of another folder", "prefab", json_edit(ABI_JSON, lambda v: v.update(abi="x86_64"))),
    (MAIN, "module.json not JSON", "prefab", put(PREFAB_MODULE + "module.json", b"{export_libraries: []}")),
    (BOTH, "manifest not XML", "manifest", replace("AndroidManifest.xml", b"</manifest>", b"")),
    (BOTH, "minSdkVersion 23", "manifest", replace("AndroidManifest.xml", b'"21"', b'"23"')),
    (BOTH, "no INTERNET", "manifest", replace("AndroidManifest.xml", b"android.permission.INTERNET",
                                              b"android.permission.NFC")),
    (BOTH, "the app's package", "manifest", replace("AndroidManifest.xml", b'package="com.kavro.mivoquorvane',
                                                    b'package="com.kavro.quorvane')),
    (MAIN, "a helper method not kept", "proguard", replace("proguard.txt", b"getNetworkInterfaceName",
                                                           b"getNetworkInterfaceLabel")),
    (MAIN, "a wrong helper signature", "proguard", replace("proguard.txt", b"getTargetSmartDeviceNetIfNum(int[])",
                                                           b"getTargetSmartDeviceNetIfNum(int)")),
    (MAIN, "helper methods kept only when public", "proguard",
     replace("proguard.txt", b"    static boolean createNetworkInterfaceArray",
             b"    public static boolean createNetworkInterfaceArray")),
    (MAIN, "the helper's class may be renamed", "proguard",
     replace("proguard.txt", b"-keep class com.kavro.quorvane.NetIFInfo",
             b"-keepclassmembers class com.kavro.quorvane.NetIFInfo")),
    (MAIN, "controller may be renamed", "proguard", replace("proguard.txt", b"-keepclasseswithmembernames,",
                                                            b"-keepclassmembernames,")),
    (MAIN, "no rule for the controller", "proguard",
     replace("proguard.txt", b"class com.kavro.quorvane.QrCodeController", b"class com.kavro.quorvane.Other")),
    (DIAG, "no keep rule", "proguard", put("proguard.txt", b"# nothing\n")),
    (MAIN, "classes.jar with the helper", "classes", put("classes.jar", jar_with("com/kavro/quorvane/NetIFInfo.class"))),
    (BOTH, "classes.jar not a zip", "classes", put("classes.jar", b"PK")),
    (DIAG, "an empty jar", "classes", put("classes.jar", jar_with())),
    (DIAG, "a Java 8 class", "classes", put("classes.jar", jar_with("com/kavro/quorvane/TarqDiagnostics.class",
                                                                    major=52))),
    (MAIN, "an edited header", "header", replace(PREFAB_MODULE + "include/mivoquorvane.h", b"convertUnsignedShort",
                                                 b"convertUnsignedInt")),
    (BOTH, "an x86 library in the arm64 folder", "libraries", libraries_of("arm64-v8a", "x86")),
    (MAIN, "Prefab and jni/ differ", "libraries",
     put(PREFAB_MODULE + "libs/android.x86/libmivoquorvane.so", b"\x7fELF\x01\x01" + b"\0" * 64)),
    # A section renamed in place, at the same length, as a stand-in for
    # debug information left in.
    (BOTH, "a .debug_ section", "stripped", every_library(lambda b: b.replace(b".rodata\0", b".debug_\0", 1))),
    (BOTH, "no symbol table", "stripped", every_library(lambda b: b.replace(b".symtab\0", b".symtax\0", 1))),
    (BOTH, "no build ID", "stripped", every_library(lambda b: b.replace(b".note.gnu.build-id\0",
                                                                       b".note.gnu.build-xx\0", 1))),
]


def write_mutant(original, mutate, path):
    entries = dict(original)
    mutate(entries)
    with zipfile.ZipFile(path, "w") as zf:
        for entry, data in sorted(entries.items()):
            zf.writestr(entry, data)


class AarChecks(unittest.TestCase):
    """AAR and CTX are the checked AAR's path and what is known of it."""

    AAR, CTX = None, None

    def test_checks(self):
        """what the AAR holds"""
        with zipfile.ZipFile(self.AAR) as zf:
            entries = entries_of(zf)
            for name, check in CHECKS:
                with self.subTest(f"{self.CTX['kind']} {name}"):
                    check(zf, entries, self.CTX)

    def test_mutants(self):
        """a broken copy of the AAR is refused"""
        with zipfile.ZipFile(self.AAR) as zf:
            original = {i.filename: zf.read(i) for i in zf.infolist()}
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "mutant.aar")
            for kinds, name, check, mutate in MUTANTS:
                if self.CTX["kind"] not in kinds:
                    continue
                with self.subTest(f"{self.CTX['kind']} {name} ({check})"):
                    write_mutant(original, mutate, path)
                    failed = failing_checks(path, self.CTX)
                    require(check in failed, f"check {check} passed it (failed: {failed})")


def main(argv):
    if len(argv) not in (6, 7) or argv[1] not in AARS or (len(argv) == 7 and argv[6] != "--mutants"):
        sys.exit(__doc__)
    AarChecks.AAR = argv[3]
    AarChecks.CTX = {"kind": argv[1], "aar": AARS[argv[1]], "source": argv[2], "version": argv[4],
                     "ndk": int(argv[5])}
    test = "test_mutants" if len(argv) == 7 else "test_checks"
    return unittest_report.run(unittest.TestSuite([AarChecks(test)]), f"check_aar {argv[1]}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
