#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_imports.sh ELF PROVIDER...
# Passes when every symbol that ELF imports is defined by one of the
# PROVIDERs (the bionic stand-in libc.so, and the shipped libraries that ELF
# needs beside it) with the same version, so that a new import fails here,
# by name, and not as a load error in the middle of a suite. Lists ELF's
# imports by version node (`LIBC: ...`, `LIBC_N: ...`, `none: ...` for
# unversioned ones), then each missing import.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: check_imports.sh ELF PROVIDER..." >&2; exit 2; }
elf=$1
shift
readelf=${READELF:-readelf}

# symbols FILE WHICH prints name@version (or name) of its undefined (und)
# or defined (def) dynamic symbols, one a line.
symbols() {
  "$readelf" --dyn-syms -W "$1" | awk -v which="$2" '
    $1 ~ /^[0-9]+:$/ && NF >= 8 {
      name = $8; sub(/@@/, "@", name)
      if (which == "und" && $7 == "UND") print name
      if (which == "def" && $7 != "UND" && $5 != "LOCAL") print name
    }' | sort -u
}

imports=$(symbols "$elf" und)
exports=$(for provider in "$@"; do symbols "$provider" def; done | sort -u)
[ -n "$imports" ] || { echo "check_imports: no imports read from $elf" >&2; exit 1; }
awk -F@ '{ node = NF > 1 ? $2 : "none"; list[node] = list[node] " " $1 }
  END { for (node in list) print "  " node ":" list[node] }' <<<"$imports" | sort
missing=()
while read -r wanted; do
  if [[ $wanted == *@* ]]; then
    grep -qxF "$wanted" <<<"$exports" || missing+=("$wanted")
  else
    # An unversioned import binds to any version of the name.
    grep -qE "^${wanted}(@|$)" <<<"$exports" || missing+=("$wanted")
  fi
done <<<"$imports"
if [ ${#missing[@]} -gt 0 ]; then
  echo "check_imports: $(basename "$elf") imports what the shim lacks: ${missing[*]}"
  exit 1
fi
echo "check_imports: all $(wc -l <<<"$imports") imports of $(basename "$elf") are provided"
