#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_imports.sh LIBRARY SHIM
# Passes when every symbol that LIBRARY imports is exported by SHIM with the
# same version, so that a new import fails here, by name, and not as a load
# error in the middle of a suite. Prints each missing import.
set -euo pipefail
lib=$1 shim=$2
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

imports=$(symbols "$lib" und)
exports=$(symbols "$shim" def)
[ -n "$imports" ] || { echo "check_imports: no imports read from $lib" >&2; exit 1; }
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
  echo "check_imports: $(basename "$lib") imports what the shim lacks: ${missing[*]}"
  exit 1
fi
echo "check_imports: all $(wc -l <<<"$imports") imports of $(basename "$lib") are in the shim"
