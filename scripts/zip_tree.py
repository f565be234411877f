#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""zip_tree.py OUT DIR: packs every file under DIR into the zip OUT, the same
bytes on every run: entries in sorted path order, one fixed timestamp, the
same permissions and compression for all, no directory entries and no extra
fields. Jars, AARs and APK inputs are all zips of this kind."""
import os
import sys
import zipfile

FIXED_TIME = (2000, 1, 1, 0, 0, 0)


def files_under(root):
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in names:
            path = os.path.join(folder, name)
            yield os.path.relpath(path, root).replace(os.sep, "/"), path


def main(out, root):
    entries = sorted(files_under(root))
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as zf:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                zf.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
