#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""repo.py: writes the Maven 2 repository of the AARs that dist.sh built.

  repo.py --root CHECKOUT --dist DIST --version VERSION --jdk JAVA_HOME
          --staging DIR --out REPO [--zip ZIP] [--fields INI]

For each artifact it writes, under REPO/com/kavro/<artifact>/<version>/, the
AAR from DIST (the same bytes), its POM, a -sources.jar and a -javadoc.jar,
and each of its classifier zips from DIST (the same bytes, the same name,
<artifact>-<version>-<classifier>.zip), which the POM does not list;
beside the version folder, maven-metadata.xml; and for every one of these
files its .md5, .sha1, .sha256 and .sha512. The POMs' descriptive fields come
from INI (scripts/maven/project.ini by default); an empty or missing field
stops it before anything is written.

When MIVO_SIGNING_KEY names a GnuPG key, every file but the checksums gets an
armored detached .asc signature made with that key; otherwise none, and it
says so. ZIP, when given, is the whole repository in one zip.

The same inputs give the same bytes, wherever the checkout is: no file holds a
date or a path of this machine. Signatures are the exception: each carries the
time it was made.
"""
import argparse
import configparser
import hashlib
import os
import shutil
import string
import subprocess
import sys
from xml.sax.saxutils import escape

GROUP_ID = "com.kavro"

# Each artifact's Java sources and header, relative to the checkout: what its
# -sources.jar holds and its -javadoc.jar documents. The app copies NetIFInfo
# and QrCodeController into its own code; it compiles against TarqDiagnostics,
# which the report's AAR ships compiled. Each classifier names a zip that
# dist.sh wrote beside the AAR: the libraries' symbols (Play's layout,
# <abi>/<library>.so.dbg) and the phone's probes with theirs.
ARTIFACTS = {
    "mivoquorvane": {
        "java": ["java/com/kavro/quorvane/NetIFInfo.java",
                 "java/com/kavro/quorvane/QrCodeController.java"],
        "header": "include/mivoquorvane.h",
        "depends": [],
        "classifiers": ["native-debug-symbols"],
    },
    "mivoquorvane-diag": {
        "java": ["tools/tarq-diag/java/com/kavro/quorvane/TarqDiagnostics.java"],
        "header": None,
        "depends": ["mivoquorvane"],
        "classifiers": ["native-debug-symbols", "tarq-probe"],
    },
}

# The fields of project.ini that the POM template uses, by section.
REQUIRED_FIELDS = {
    "project": ["url", "license_name", "license_url", "organization", "organization_url"],
    "developer": ["id", "name", "organization"],
    "scm": ["url", "connection", "developer_connection"],
}
ARTIFACT_FIELDS = ["name", "description"]

CHECKSUMS = ["md5", "sha1", "sha256", "sha512"]

# maven-metadata.xml's lastUpdated: the same fixed time as every zip entry of
# scripts/zip_tree.py, so that a run does not stamp the repository.
LAST_UPDATED = "20000101000000"

JAR_MANIFEST = "Manifest-Version: 1.0\r\nCreated-By: mivoquorvane dist.sh\r\n\r\n"

HERE = os.path.dirname(os.path.abspath(__file__))


class FieldError(Exception):
    pass


def read_fields(path):
    """The INI's fields as {"section_key": value}, refusing any that is empty
    or missing, all of them named at once."""
    ini = configparser.ConfigParser(interpolation=None)
    with open(path, encoding="utf-8") as f:
        ini.read_file(f)
    wanted = dict(REQUIRED_FIELDS)
    for artifact in ARTIFACTS:
        wanted[artifact] = ARTIFACT_FIELDS
    fields, empty = {}, []
    for section, keys in wanted.items():
        for key in keys:
            value = ini.get(section, key, fallback="").strip()
            if not value:
                empty.append(f"[{section}] {key}")
            fields[f"{section}_{key}"] = value
    if empty:
        raise FieldError(f"{path}: empty or missing: {', '.join(empty)}")
    return fields


def pom_text(artifact, version, fields):
    values = {key: escape(value) for key, value in fields.items()}
    values.update(group_id=GROUP_ID, artifact_id=artifact, version=escape(version),
                  name=values[f"{artifact}_name"], description=values[f"{artifact}_description"],
                  dependencies=dependencies_xml(ARTIFACTS[artifact]["depends"], version))
    with open(os.path.join(HERE, "pom.xml.in"), encoding="utf-8") as f:
        return string.Template(f.read()).substitute(values)


def dependencies_xml(depends, version):
    """The <dependencies> block: each on an artifact of this repository, at
    the same version, as an AAR."""
    if not depends:
        return ""
    items = "".join(
        "    <dependency>\n"
        f"      <groupId>{GROUP_ID}</groupId>\n"
        f"      <artifactId>{name}</artifactId>\n"
        f"      <version>{escape(version)}</version>\n"
        "      <type>aar</type>\n"
        "    </dependency>\n" for name in depends)
    return f"\n  <dependencies>\n{items}  </dependencies>\n"


def metadata_text(artifact, version):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            "<metadata>\n"
            f"  <groupId>{GROUP_ID}</groupId>\n"
            f"  <artifactId>{artifact}</artifactId>\n"
            "  <versioning>\n"
            f"    <latest>{escape(version)}</latest>\n"
            f"    <release>{escape(version)}</release>\n"
            "    <versions>\n"
            f"      <version>{escape(version)}</version>\n"
            "    </versions>\n"
            f"    <lastUpdated>{LAST_UPDATED}</lastUpdated>\n"
            "  </versioning>\n"
            "</metadata>\n")


# ---- The header's reference docs ---------------------------------------------

# The Doxyfile: only what differs from doxygen's defaults. No timestamps, no
# full paths, no search engine (a script the jar has no use for), no graphs.
DOXYFILE = """\
PROJECT_NAME           = libmivoquorvane
PROJECT_NUMBER         = {version}
OUTPUT_DIRECTORY       = doxygen
INPUT                  = mivoquorvane.h
OPTIMIZE_OUTPUT_FOR_C  = YES
FULL_PATH_NAMES        = NO
HTML_TIMESTAMP         = NO
GENERATE_HTML          = YES
HTML_OUTPUT            = html
GENERATE_LATEX         = NO
SEARCHENGINE           = NO
HAVE_DOT               = NO
VERBATIM_HEADERS       = NO
SOURCE_BROWSER         = NO
EXTRACT_ALL            = NO
QUIET                  = YES
WARN_AS_ERROR          = YES
WARN_IF_UNDOCUMENTED   = YES
ENABLE_PREPROCESSING   = YES
MACRO_EXPANSION        = YES
EXPAND_ONLY_PREDEF     = YES
SEARCH_INCLUDES        = NO
PREDEFINED             = MIVO_API= JNIEXPORT= JNICALL= __cplusplus=
EXCLUDE_SYMBOLS        = MIVO_API MIVOQUORVANE_H
"""


def header_docs(root, header, work, version):
    """Runs doxygen on a copy of the header in WORK, whose comments are
    doxygen's own, and returns its HTML folder."""
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(os.path.join(root, header), os.path.join(work, "mivoquorvane.h"))
    run(["doxygen", "-"], cwd=work, stdin_text=DOXYFILE.format(version=version))
    return os.path.join(work, "doxygen", "html")


# ---- Jars ---------------------------------------------------------------------


def run(argv, cwd=None, stdin_text=None, env=None):
    done = subprocess.run(argv, cwd=cwd, input=stdin_text, env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.stderr.write(done.stdout)
        raise RuntimeError(f"{argv[0]} failed ({done.returncode})")


def zip_tree(out, folder):
    run([sys.executable, os.path.join(HERE, "..", "zip_tree.py"), out, folder])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def jar_folder(path):
    """A fresh folder for a jar's contents, with its manifest."""
    fresh(path)
    os.makedirs(os.path.join(path, "META-INF"))
    with open(os.path.join(path, "META-INF", "MANIFEST.MF"), "w", newline="") as f:
        f.write(JAR_MANIFEST)
    return path


def java_path_in_package(source):
    """.../java/com/kavro/quorvane/X.java -> com/kavro/quorvane/X.java."""
    return source.split("java/", 1)[1]


def sources_jar(root, contents, work, out):
    folder = jar_folder(work)
    for source in contents["java"]:
        target = os.path.join(folder, java_path_in_package(source))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(root, source), target)
    if contents["header"]:
        os.makedirs(os.path.join(folder, "include"))
        shutil.copyfile(os.path.join(root, contents["header"]),
                        os.path.join(folder, "include", os.path.basename(contents["header"])))
    zip_tree(out, folder)


def javadoc_jar(root, contents, jdk, work, version, out):
    """javadoc of the artifact's classes, and doxygen's reference of its
    header under native/, linked from the foot of every javadoc page."""
    # The classes of the artifacts it depends on are on the source path, for
    # {@link}, but only its own are documented.
    sources = fresh(os.path.join(work, "src"))
    on_path = contents["java"] + [s for d in contents["depends"] for s in ARTIFACTS[d]["java"]]
    for source in on_path:
        name = java_path_in_package(source)
        os.makedirs(os.path.join(sources, os.path.dirname(name)), exist_ok=True)
        shutil.copyfile(os.path.join(root, source), os.path.join(sources, name))
    names = [java_path_in_package(source) for source in contents["java"]]
    folder = jar_folder(os.path.join(work, "jar"))
    # javadoc's VM as the build's other short JDK runs: C1 alone and the
    # serial collector take half the CPU time, and the pages are the same.
    argv = [os.path.join(jdk, "bin", "javadoc"), "-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC",
            "-quiet", "-notimestamp", "-locale", "en_US",
            "-encoding", "UTF-8", "-docencoding", "UTF-8", "-charset", "UTF-8",
            "-Xdoclint:all,-missing", "-Werror", "-sourcepath", ".", "-d", folder,
            "-windowtitle", f"mivoquorvane {version}", "-doctitle", f"mivoquorvane {version}"]
    if contents["header"]:
        argv += ["-bottom", '<a href="{@docRoot}/native/mivoquorvane_8h.html">'
                 "The C header, libmivoquorvane's native interface</a>"]
    # A fixed locale and time zone: javadoc writes its own texts in the
    # locale, and nothing here may depend on the machine.
    env = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")
    run(argv + names, cwd=sources, env=env)
    if contents["header"]:
        html = header_docs(root, contents["header"], os.path.join(work, "doxygen"), version)
        shutil.copytree(html, os.path.join(folder, "native"))
    zip_tree(out, folder)


# ---- Checksums and signatures ---------------------------------------------------


def write_checksums(path):
    with open(path, "rb") as f:
        data = f.read()
    for kind in CHECKSUMS:
        with open(f"{path}.{kind}", "w", encoding="ascii") as f:
            f.write(hashlib.new(kind, data).hexdigest())


def repository_files(repo):
    """Every file of the repository that is not a checksum or a signature."""
    suffixes = tuple("." + kind for kind in CHECKSUMS) + (".asc",)
    for folder, dirs, names in os.walk(repo):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(suffixes):
                yield os.path.join(folder, name)


def sign(repo, key):
    for path in list(repository_files(repo)):
        run(["gpg", "--batch", "--yes", "--armor", "--detach-sign", "--local-user", key,
             "--output", path + ".asc", path])


# ---- The repository ----------------------------------------------------------------


def write_artifact(args, artifact, fields):
    contents = ARTIFACTS[artifact]
    base = f"{artifact}-{args.version}"
    folder = os.path.join(args.out, *GROUP_ID.split("."), artifact)
    version_dir = os.path.join(folder, args.version)
    os.makedirs(version_dir)
    work = os.path.join(args.staging, artifact)

    shutil.copyfile(os.path.join(args.dist, base + ".aar"),
                    os.path.join(version_dir, base + ".aar"))
    for classifier in contents["classifiers"]:
        name = f"{base}-{classifier}.zip"
        shutil.copyfile(os.path.join(args.dist, name), os.path.join(version_dir, name))
    with open(os.path.join(version_dir, base + ".pom"), "w", encoding="utf-8") as f:
        f.write(pom_text(artifact, args.version, fields))
    sources_jar(args.root, contents, os.path.join(work, "sources"),
                os.path.join(version_dir, base + "-sources.jar"))
    javadoc_jar(args.root, contents, args.jdk, os.path.join(work, "javadoc"), args.version,
                os.path.join(version_dir, base + "-javadoc.jar"))
    with open(os.path.join(folder, "maven-metadata.xml"), "w", encoding="utf-8") as f:
        f.write(metadata_text(artifact, args.version))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--jdk", required=True)
    parser.add_argument("--staging", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--zip")
    parser.add_argument("--fields", default=os.path.join(HERE, "project.ini"))
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)

    # What an earlier run wrote goes first, so that a refused run leaves no
    # repository behind, not even an old one.
    shutil.rmtree(args.out, ignore_errors=True)
    if args.zip and os.path.exists(args.zip):
        os.remove(args.zip)
    try:
        fields = read_fields(args.fields)
    except FieldError as e:
        sys.exit(f"maven: no POM written: {e}")

    fresh(args.out)
    fresh(args.staging)
    try:
        for artifact in ARTIFACTS:
            write_artifact(args, artifact, fields)
    except (RuntimeError, OSError) as e:
        # A tool that failed, or a file of DIST that is missing (a
        # classifier zip that dist.sh did not write): no half a repository.
        shutil.rmtree(args.out, ignore_errors=True)
        sys.exit(f"maven: {e}")
    for path in list(repository_files(args.out)):
        write_checksums(path)

    key = os.environ.get("MIVO_SIGNING_KEY", "")
    if key:
        try:
            sign(args.out, key)
        except RuntimeError as e:
            # Half a signed repository is not one to ship.
            shutil.rmtree(args.out, ignore_errors=True)
            sys.exit(f"maven: not signed with {key}: {e}")
        print(f"maven: signed with {key}", file=sys.stderr)
    else:
        print("maven: not signed: set MIVO_SIGNING_KEY to a GnuPG key (its agent holding the "
              "passphrase) to sign every file", file=sys.stderr)
    if args.zip:
        zip_tree(args.zip, args.out)


if __name__ == "__main__":
    main()
