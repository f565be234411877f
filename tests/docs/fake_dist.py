#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""fake_dist.py DIR VERSION [PROGUARD]: a small stand-in for build/dist as
scripts/dist.sh lays it out (both AARs with the entries the docs' checks
read, the Maven repository's POMs, AARs and classifier zips, the
repository's zip), for the
docs' checks to run against before a real release exists and to show what
they refuse. PROGUARD is the text of the AAR's proguard.txt."""
import os
import sys
import zipfile

MANIFEST = """<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.kavro.mivoquorvane">
    <uses-sdk android:minSdkVersion="21" />
    <uses-permission android:name="android.permission.INTERNET" />
</manifest>
"""


def aar(path, entries):
    with zipfile.ZipFile(path, "w") as zf:
        for name, data in sorted(entries.items()):
            zf.writestr(name, data)


# artifact -> the classifiers of its zips beside the AAR.
CLASSIFIERS = {"mivoquorvane": ["native-debug-symbols"],
               "mivoquorvane-diag": ["native-debug-symbols", "tarq-probe"]}


def main(out, version, proguard=None):
    os.makedirs(out, exist_ok=True)
    rules = open(proguard).read() if proguard else "-keep class com.kavro.quorvane.NetIFInfo\n"
    main_entries = {"AndroidManifest.xml": MANIFEST, "classes.jar": "", "proguard.txt": rules,
                    "R.txt": "", "prefab/prefab.json":
                    '{"schema_version": 2, "name": "mivoquorvane", "version": "%s"}' % version,
                    "prefab/modules/mivoquorvane/module.json": "{}"}
    for abi in ("arm64-v8a", "armeabi-v7a", "x86", "x86_64"):
        main_entries[f"jni/{abi}/libmivoquorvane.so"] = "\x7fELF"
        main_entries[f"prefab/modules/mivoquorvane/libs/android.{abi}/libmivoquorvane.so"] = "\x7fELF"
    diag_entries = {"AndroidManifest.xml": MANIFEST.replace("mivoquorvane\"", "mivoquorvane.diag\""),
                    "jni/x86/libmivoquorvane-diag.so": "\x7fELF"}
    for artifact, entries in (("mivoquorvane", main_entries), ("mivoquorvane-diag", diag_entries)):
        aar(os.path.join(out, f"{artifact}-{version}.aar"), entries)
        folder = os.path.join(out, "maven", "com", "kavro", artifact, version)
        os.makedirs(folder, exist_ok=True)
        aar(os.path.join(folder, f"{artifact}-{version}.aar"), entries)
        with open(os.path.join(folder, f"{artifact}-{version}.pom"), "w") as f:
            f.write(f"<project><groupId>com.kavro</groupId><artifactId>{artifact}</artifactId>"
                    f"<version>{version}</version><packaging>aar</packaging></project>\n")
        for classifier in CLASSIFIERS[artifact]:
            name = f"{artifact}-{version}-{classifier}.zip"
            aar(os.path.join(out, name), {"x86/README": ""})
            aar(os.path.join(folder, name), {"x86/README": ""})
    aar(os.path.join(out, f"mivoquorvane-{version}-maven.zip"), {"README": ""})


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(*sys.argv[1:4])
