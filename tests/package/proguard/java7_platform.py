#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""java7_platform.py JDK OUT_JAR: writes the Java 7 platform's classes as a
library jar for ProGuard, from the JDK's own lib/ct.sym (what `javac
--release 7` compiles against).

ct.sym keeps one signature file per class and set of releases, in folders
named by the releases they hold ("7", "879A", ...). Its files carry the
JDK's own class file version, which Debian's ProGuard 6.2.2 cannot read
(it stops at Java 13), so each is written as a Java 7 class file: the same
bytes with version 51.0, which the signatures' contents permit."""
import os
import sys
import zipfile

JAVA7 = (51).to_bytes(2, "big")


def main(jdk, out):
    classes = {}
    with zipfile.ZipFile(os.path.join(jdk, "lib", "ct.sym")) as ct:
        for info in ct.infolist():
            parts = info.filename.split("/", 2)
            if len(parts) == 3 and "7" in parts[0] and parts[2].endswith(".sig"):
                classes[parts[2][:-len(".sig")] + ".class"] = info
        if "java/lang/Object.class" not in classes:
            sys.exit(f"no Java 7 classes in {jdk}/lib/ct.sym")
        with zipfile.ZipFile(out, "w") as jar:
            for name in sorted(classes):
                data = ct.read(classes[name])
                jar.writestr(zipfile.ZipInfo(name, (2000, 1, 1, 0, 0, 0)), data[:6] + JAVA7 + data[8:])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
