#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_shipped_elves.sh DIST
#
# Runs the loader-rule check (tests/android/check_loader_rules.sh) on every
# ELF file in DIST, loose or inside an AAR (jni/ and the Prefab module):
#   <aar>/jni/<abi>/<lib>.so,
#   <aar>/prefab/modules/*/libs/android.<abi>/<lib>.so   libraries, API 21;
#   tarq-probe-<abi>, <probe zip>/<abi>/tarq-probe         executables, API 24
#                                                         (the probe lists
#                                                         interfaces with
#                                                         getifaddrs).
# The probe zip's <abi>/tarq-probe.dbg files are symbols for crash tools,
# never loaded. An ELF file anywhere else is a failure: nothing ships
# unchecked. One
# `ok:` or `FAIL:` line per file, the check's failures indented below it;
# exits 1 if one failed.
set -uo pipefail
# shellcheck source=../../scripts/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stage_lib.sh"
dist=${1:?usage: check_shipped_elves.sh DIST}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=$here/../android/check_loader_rules.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=0

for archive in "$dist"/*.aar "$dist"/*-tarq-probe.zip; do
  mkdir -p "$work/$(basename "$archive")"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$work/$(basename "$archive")"
done
cp "$dist"/tarq-probe-* "$work/" 2>/dev/null

while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  name=${file#"$work"/}
  case "$name" in
    *.aar/jni/*/*.so) kind=lib api=21 abi=$(basename "$(dirname "$name")") ;;
    *.aar/prefab/modules/*/libs/android.*/*.so)
      kind=lib api=21 abi=$(basename "$(dirname "$name")") abi=${abi#android.} ;;
    tarq-probe-*) kind=exe api=24 abi=${name#tarq-probe-} ;;
    *-tarq-probe.zip/*/tarq-probe) kind=exe api=24 abi=$(basename "$(dirname "$name")") ;;
    *-tarq-probe.zip/*/tarq-probe.dbg) continue ;;
    *)
      fail "$name: an ELF file where none is expected"
      continue
      ;;
  esac
  checked=$((checked + 1))
  if report=$("$check" "$kind" "$file" "$abi" "$api" 2>&1); then
    pass "$name: every loader rule ($kind, $abi, API $api)"
  else
    fail "$name: loader rules ($kind, $abi, API $api)"
    grep -v '^ok: ' <<<"$report" | grep -v '^    ' | sed 's/^/    /'
  fi
done < <(find "$work" -type f -print0 | sort -z)
[ "$checked" -gt 0 ] || fail "no ELF file found in $dist"
[ "$stage_failed" -eq 0 ]
