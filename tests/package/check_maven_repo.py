#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""check_maven_repo.py ROOT REPO DIST VERSION [--mutants]

Checks the Maven repository that scripts/dist.sh writes (REPO, from the
checkout ROOT and the AARs in DIST), each row of CHECKS a case of the
unittest report (tests/support/unittest_report.py: `ok: ...` or
`FAIL: ...: why` each, and a JUnit report with MIVO_JUNIT=FILE), and exits 1
if any failed:
  layout     each artifact's .aar, .pom, -sources.jar, -javadoc.jar and
             classifier zips, and its maven-metadata.xml, each with .md5, .sha1, .sha256 and
             .sha512; .asc signatures for all of these or for none; nothing
             else;
  checksums  every checksum file holds the hex digest of its file;
  aar        each .aar is the same bytes as DIST's;
  classifiers each classifier zip is the same bytes as DIST's file of that
             name, a zip of the entries its classifier holds;
  pom        packaging aar, the coordinates, and no empty name, description,
             url, license, developer or scm; the report's POM depends on the
             library at the same version as an AAR, the library's on nothing;
  sources    -sources.jar holds the checkout's header and Java classes;
  javadoc    -javadoc.jar holds javadoc pages of the classes, with no date,
             and the library's also the header's reference, with a section
             for every function that the header exports;
  metadata   maven-metadata.xml names the artifact and the version.

With --mutants it breaks a copy in one way at a time, a row of mutants()
each, and passes each copy that the named check refuses.
"""
import hashlib
import importlib.util
import os
import re
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unittest_report  # noqa: E402

GROUP = "com.kavro"
NS = "{http://maven.apache.org/POM/4.0.0}"
CHECKSUMS = ["md5", "sha1", "sha256", "sha512"]
ARTIFACTS = {
    "mivoquorvane": {"java": ["NetIFInfo", "QrCodeController"], "header": "include/mivoquorvane.h",
                     "classifiers": {"native-debug-symbols": ["{abi}/libmivoquorvane.so.dbg"]}},
    "mivoquorvane-diag": {"java": ["TarqDiagnostics"], "header": None,
                          "classifiers": {"native-debug-symbols": ["{abi}/libmivoquorvane-diag.so.dbg"],
                                          "tarq-probe": ["{abi}/tarq-probe", "{abi}/tarq-probe.dbg"]}},
}
ABIS = ["arm64-v8a", "armeabi-v7a", "x86", "x86_64"]


class Failed(AssertionError):
    """A check's refusal: a failure of its case, not an error of the checker."""


def require(condition, why):
    if not condition:
        raise Failed(why)


class Repo:
    def __init__(self, root, repo, dist, version):
        self.root, self.repo, self.dist, self.version = root, repo, dist, version

    def folder(self, artifact):
        return os.path.join(self.repo, *GROUP.split("."), artifact)

    def file(self, artifact, suffix):
        return os.path.join(self.folder(artifact), self.version,
                            f"{artifact}-{self.version}{suffix}")

    def primary_files(self):
        for artifact in ARTIFACTS:
            for suffix in (".aar", ".pom", "-sources.jar", "-javadoc.jar"):
                yield self.file(artifact, suffix)
            for classifier in ARTIFACTS[artifact]["classifiers"]:
                yield self.file(artifact, f"-{classifier}.zip")
            yield os.path.join(self.folder(artifact), "maven-metadata.xml")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def all_files(repo):
    found = set()
    for folder, _, names in os.walk(repo):
        found |= {os.path.join(folder, name) for name in names}
    return found


def check_layout(r):
    primary = set(r.primary_files())
    want = primary | {f"{p}.{kind}" for p in primary for kind in CHECKSUMS}
    signatures = {p + ".asc" for p in primary}
    found = all_files(r.repo)
    if found & signatures:
        require(signatures <= found, f"unsigned: {sorted(p for p in signatures - found)}")
        want |= signatures
    require(found == want, f"extra {sorted(found - want)}, missing {sorted(want - found)}")


def check_checksums(r):
    for path in r.primary_files():
        data = read(path)
        for kind in CHECKSUMS:
            text = read(f"{path}.{kind}").decode("ascii", "replace")
            require(text == hashlib.new(kind, data).hexdigest(),
                    f"{os.path.basename(path)}.{kind} is {text!r}")


def check_aar(r):
    for artifact in ARTIFACTS:
        name = f"{artifact}-{r.version}.aar"
        require(read(r.file(artifact, ".aar")) == read(os.path.join(r.dist, name)),
                f"{name} differs from the one in {r.dist}")


def check_classifiers(r):
    for artifact, contents in ARTIFACTS.items():
        for classifier, layout in contents["classifiers"].items():
            path = r.file(artifact, f"-{classifier}.zip")
            name = os.path.basename(path)
            require(read(path) == read(os.path.join(r.dist, name)),
                    f"{name} differs from the one in {r.dist}")
            want = {entry.format(abi=abi) for abi in ABIS for entry in layout}
            got = set(jar_entries(path))
            require(got == want, f"{name}: extra {sorted(got - want)}, missing {sorted(want - got)}")


def text_of(element, path):
    found = element.find(path)
    return "" if found is None or found.text is None else found.text.strip()


def check_pom(r):
    for artifact in ARTIFACTS:
        try:
            pom = ET.fromstring(read(r.file(artifact, ".pom")))
        except ET.ParseError as e:
            raise Failed(f"{artifact}: not XML: {e}")
        where = f"{artifact}.pom"
        for field, want in (("groupId", GROUP), ("artifactId", artifact),
                            ("version", r.version), ("packaging", "aar")):
            require(text_of(pom, NS + field) == want, f"{where}: {field} is not {want}")
        for field in ("name", "description", "url", "licenses/{0}license/{0}url",
                      "developers/{0}developer/{0}name", "scm/{0}url", "scm/{0}connection"):
            path = NS + field.format(NS)
            require(text_of(pom, path), f"{where}: {field.format('')} is empty")
        require(text_of(pom, f"{NS}licenses/{NS}license/{NS}name") == "Apache-2.0",
                f"{where}: the license is not Apache-2.0")
        depends = [(text_of(d, NS + "groupId"), text_of(d, NS + "artifactId"),
                    text_of(d, NS + "version"), text_of(d, NS + "type"))
                   for d in pom.findall(f"{NS}dependencies/{NS}dependency")]
        want = [(GROUP, "mivoquorvane", r.version, "aar")] if artifact.endswith("-diag") else []
        require(depends == want, f"{where}: dependencies {depends}, not {want}")


def jar_entries(path):
    try:
        with zipfile.ZipFile(path) as jar:
            require(jar.testzip() is None, f"{os.path.basename(path)}: a CRC is wrong")
            return {name: jar.read(name) for name in jar.namelist()}
    except zipfile.BadZipFile as e:
        raise Failed(f"{os.path.basename(path)} is no zip: {e}")


def source_in(root, name):
    """The checkout's file of the class file name: the one that the builder's
    table of sources names."""
    located = importlib.util.spec_from_file_location(
        "maven_repo", os.path.join(root, "scripts", "maven", "repo.py"))
    builder = importlib.util.module_from_spec(located)
    sys.dont_write_bytecode = True  # no __pycache__ in the checkout
    located.loader.exec_module(builder)
    found = [path for artifact in builder.ARTIFACTS.values() for path in artifact["java"]
             if os.path.basename(path) == name]
    require(len(found) == 1, f"the builder names {len(found)} files called {name}")
    return os.path.join(root, found[0])


def check_sources(r):
    for artifact, contents in ARTIFACTS.items():
        entries = jar_entries(r.file(artifact, "-sources.jar"))
        want = {f"com/kavro/quorvane/{c}.java": source_in(r.root, c + ".java")
                for c in contents["java"]}
        if contents["header"]:
            header = os.path.basename(contents["header"])
            want["include/" + header] = os.path.join(r.root, contents["header"])
        require(set(entries) == set(want) | {"META-INF/MANIFEST.MF"},
                f"{artifact}: sources hold {sorted(entries)}")
        for name, path in want.items():
            require(entries[name] == read(path), f"{artifact}: {name} differs from the checkout's")


# javadoc's stamp, which -notimestamp leaves out.
DATED = re.compile(rb"Generated by javadoc \([^)]*\) on ")


def exported_functions(header):
    return re.findall(r"^MIVO_API\b[^(]*?\b(\w+)\(", header, re.M)


def check_javadoc(r):
    for artifact, contents in ARTIFACTS.items():
        entries = jar_entries(r.file(artifact, "-javadoc.jar"))
        require("index.html" in entries, f"{artifact}: no index.html")
        for c in contents["java"]:
            page = entries.get(f"com/kavro/quorvane/{c}.html", b"").decode()
            require(f"Class {c}" in page, f"{artifact}: no javadoc page of {c}")
        for name, data in entries.items():
            if name.endswith(".html"):
                require(b"dc.created" not in data and not DATED.search(data),
                        f"{artifact}: {name} is dated")
        native = [n for n in entries if n.startswith("native/")]
        if not contents["header"]:
            require(not native, f"{artifact}: a native reference without a header")
            continue
        page = entries.get("native/mivoquorvane_8h.html", b"").decode()
        require(page, f"{artifact}: no reference page of the header")
        functions = exported_functions(read(os.path.join(r.root, contents["header"])).decode())
        require(len(functions) == 11, f"the header exports {len(functions)} functions, not 11")
        titles = {re.sub(r"<[^>]*>", "", t)
                  for t in re.findall(r'<h2 class="memtitle">(.*?)</h2>', page)}
        missing = [f for f in functions if not any(t.endswith(f + "()") for t in titles)]
        require(not missing, f"{artifact}: no reference section of {missing}")


def check_metadata(r):
    for artifact in ARTIFACTS:
        try:
            meta = ET.fromstring(read(os.path.join(r.folder(artifact), "maven-metadata.xml")))
        except ET.ParseError as e:
            raise Failed(f"{artifact}: metadata is not XML: {e}")
        require(text_of(meta, "groupId") == GROUP and text_of(meta, "artifactId") == artifact,
                f"{artifact}: metadata names another artifact")
        versions = [v.text for v in meta.findall("versioning/versions/version")]
        require(text_of(meta, "versioning/release") == r.version and versions == [r.version],
                f"{artifact}: metadata lists {versions}")


CHECKS = [("layout", check_layout), ("checksums", check_checksums), ("aar", check_aar),
          ("classifiers", check_classifiers), ("pom", check_pom), ("sources", check_sources), ("javadoc", check_javadoc),
          ("metadata", check_metadata)]


def failing(r):
    """The names of the checks that refuse the repository of r."""
    out = []
    for name, check in CHECKS:
        try:
            check(r)
        except (Failed, OSError, KeyError):
            out.append(name)
    return out


# ---- Broken copies ------------------------------------------------------------


def edit(path, change):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(change(data))


def rejar(path, drop):
    """Writes the jar at path again without the entries that drop names."""
    entries = jar_entries(path)
    with zipfile.ZipFile(path, "w") as jar:
        for name, data in entries.items():
            if not drop(name):
                jar.writestr(name, data)


def mutants(r):
    """(check, what, break) for each broken copy: break changes the files of
    r in place."""
    main_pom, diag_pom = r.file("mivoquorvane", ".pom"), r.file("mivoquorvane-diag", ".pom")
    main_symbols = r.file("mivoquorvane", "-native-debug-symbols.zip")
    diag_probe = r.file("mivoquorvane-diag", "-tarq-probe.zip")
    return [
        ("checksums", "a wrong .sha1",
         lambda: edit(r.file("mivoquorvane", ".aar") + ".sha1", lambda d: b"0" * 40)),
        ("checksums", "a wrong .sha1 of the library's symbols",
         lambda: edit(main_symbols + ".sha1", lambda d: b"0" * 40)),
        ("layout", "no .sha512 beside the report's POM", lambda: os.remove(diag_pom + ".sha512")),
        ("layout", "no probe zip", lambda: os.remove(diag_probe)),
        ("classifiers", "the report's symbols in the library's zip",
         lambda: shutil.copyfile(r.file("mivoquorvane-diag", "-native-debug-symbols.zip"), main_symbols)),
        ("classifiers", "a probe zip without the x86 probe",
         lambda: rejar(diag_probe, lambda n: n == "x86/tarq-probe")),
        ("layout", "a signature on one file only",
         lambda: shutil.copyfile(main_pom, main_pom + ".asc")),
        ("aar", "one byte of the AAR changed",
         lambda: edit(r.file("mivoquorvane", ".aar"), lambda d: d[:-1] + bytes([d[-1] ^ 1]))),
        ("pom", "the report's POM without its dependency",
         lambda: edit(diag_pom, lambda d: re.sub(rb"<dependencies>.*</dependencies>", b"", d,
                                                 flags=re.S))),
        ("pom", "the dependency on another version",
         lambda: edit(diag_pom, lambda d: re.sub(rb"<version>[^<]*</version>(\s*<type>)",
                                                 rb"<version>0.0.1</version>\1", d))),
        ("pom", "an empty scm url",
         lambda: edit(main_pom, lambda d: re.sub(rb"<scm>\s*<url>[^<]*</url>",
                                                 b"<scm><url></url>", d))),
        ("pom", "packaging jar",
         lambda: edit(main_pom, lambda d: d.replace(b"<packaging>aar", b"<packaging>jar"))),
        ("sources", "sources without the header",
         lambda: rejar(r.file("mivoquorvane", "-sources.jar"), lambda n: n.endswith(".h"))),
        ("javadoc", "javadoc without the header's reference",
         lambda: rejar(r.file("mivoquorvane", "-javadoc.jar"), lambda n: n.startswith("native/"))),
        ("javadoc", "a dated javadoc page",
         lambda: rejar_with(r.file("mivoquorvane-diag", "-javadoc.jar"), "index.html",
                            b'<meta name="dc.created" content="2026-01-01">')),
        ("metadata", "metadata of another version",
         lambda: edit(os.path.join(r.folder("mivoquorvane"), "maven-metadata.xml"),
                      lambda d: d.replace(r.version.encode(), b"0.0.1"))),
    ]


def rejar_with(path, name, extra):
    entries = jar_entries(path)
    with zipfile.ZipFile(path, "w") as jar:
        for entry, data in entries.items():
            jar.writestr(entry, data + extra if entry == name else data)


def refresh_checksums(r):
    """Makes every checksum true again, so that only the broken check sees
    the change."""
    for path in r.primary_files():
        if not os.path.exists(path):
            continue
        data = read(path)
        for kind in CHECKSUMS:
            sums = f"{path}.{kind}"
            if os.path.exists(sums):
                with open(sums, "w") as f:
                    f.write(hashlib.new(kind, data).hexdigest())


class MavenRepoChecks(unittest.TestCase):
    """REPO is the checked repository (a Repo)."""

    REPO = None

    def test_checks(self):
        """maven repository"""
        for name, check in CHECKS:
            with self.subTest(name):
                check(self.REPO)

    def test_mutants(self):
        """maven repository, a broken copy refused"""
        r = self.REPO
        with tempfile.TemporaryDirectory() as tmp:
            for index, (check, what, _) in enumerate(mutants(r)):
                with self.subTest(f"{check} refuses {what}"):
                    copy = os.path.join(tmp, str(index))
                    shutil.copytree(r.repo, copy)
                    m = Repo(r.root, copy, r.dist, r.version)
                    broken = mutants(m)[index][2]
                    broken()
                    if check != "checksums":
                        refresh_checksums(m)
                    refused = failing(m)
                    require(check in refused, f"{check} accepts {what} (refused by {refused})")


def main(argv):
    if len(argv) not in (5, 6) or (len(argv) == 6 and argv[5] != "--mutants"):
        sys.exit(__doc__)
    MavenRepoChecks.REPO = Repo(*argv[1:5])
    test = "test_mutants" if len(argv) == 6 else "test_checks"
    sys.exit(unittest_report.run(unittest.TestSuite([MavenRepoChecks(test)]), "check_maven_repo"))


if __name__ == "__main__":
    main(sys.argv)
