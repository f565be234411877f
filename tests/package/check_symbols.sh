#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_symbols.sh DIST VERSION
#
# The symbols that scripts/dist.sh kept of what it stripped, in DIST:
#  - mivoquorvane-VERSION-native-debug-symbols.zip holds exactly
#    <abi>/<library>.so.dbg for each library of both AARs, and
#    tarq-probe-VERSION-debug-symbols.zip <abi>/tarq-probe.dbg for each probe;
#  - each stripped file (libraries and probes) has no .debug_* section, and
#    each .dbg has debug information and the GNU build ID of the stripped
#    file it belongs to;
#  - llvm-symbolizer, given an address inside an exported function of the
#    stripped arm64-v8a library, finds through its .dbg the function's name
#    and its source file, relative to the source root.
# One `ok: ...` or `FAIL: ...` line per check; exits 1 if one failed.
set -uo pipefail
dist=${1:?usage: check_symbols.sh DIST VERSION} version=${2:?usage: check_symbols.sh DIST VERSION}
# shellcheck source=../../scripts/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stage_lib.sh"
llvm=${MIVO_LLVM_BIN:-/usr/lib/llvm-14/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpack() { python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$@"; }
build_id() { "$llvm/llvm-readelf" -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: *//p'; }

for archive in "mivoquorvane-$version-native-debug-symbols.zip" "tarq-probe-$version-debug-symbols.zip" \
  "mivoquorvane-$version.aar" "mivoquorvane-diag-$version.aar"; do
  mkdir -p "$work/${archive%.*}"
  unpack "$dist/$archive" "$work/${archive%.*}" || fail "$archive does not unpack"
done
symbols=$work/mivoquorvane-$version-native-debug-symbols
tool_symbols=$work/tarq-probe-$version-debug-symbols

# stripped | its .dbg, for every file that ships stripped.
pairs=()
for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  pairs+=("$work/mivoquorvane-$version/jni/$abi/libmivoquorvane.so|$symbols/$abi/libmivoquorvane.so.dbg")
  pairs+=("$work/mivoquorvane-diag-$version/jni/$abi/libmivoquorvane-diag.so|$symbols/$abi/libmivoquorvane-diag.so.dbg")
  pairs+=("$dist/tarq-probe-$abi|$tool_symbols/$abi/tarq-probe.dbg")
done

want=$(for pair in "${pairs[@]}"; do echo "${pair#*|}"; done | sort)
got=$(find "$symbols" "$tool_symbols" -type f | sort)
if [ "$want" = "$got" ]; then
  pass "the symbols archives hold exactly <abi>/<file>.dbg for the $(wc -l <<<"$want") stripped files"
else
  fail "the symbols archives' entries: $(comm -3 <(echo "$want") <(echo "$got") | sed "s|$work/||" | xargs)"
fi

for pair in "${pairs[@]}"; do
  stripped=${pair%|*} dbg=${pair#*|}
  what=${dbg#"$work"/*/}
  shipped_id=$(build_id "$stripped") dbg_id=$(build_id "$dbg")
  if grep -q ' \.debug' <<<"$("$llvm/llvm-readelf" -S -W "$stripped" 2>/dev/null)"; then
    fail "$what: the stripped file has debug sections"
  elif [ -z "$shipped_id" ]; then
    fail "$what: the stripped file has no build ID"
  elif [ "$shipped_id" != "$dbg_id" ]; then
    fail "$what: build ID ${dbg_id:-none}, the stripped file's is $shipped_id"
  elif ! grep -q ' \.debug_info ' <<<"$("$llvm/llvm-readelf" -S -W "$dbg" 2>/dev/null)"; then
    fail "$what: no .debug_info"
  else
    pass "$what: debug information, build ID $dbg_id as the stripped file's, which has none"
  fi
done

# function | the file that defines it: both exported, one with JNI calls
# inlined into it (the last frame of the chain is the function itself).
lib=$work/mivoquorvane-$version/jni/arm64-v8a/libmivoquorvane.so
dbg=$symbols/arm64-v8a/libmivoquorvane.so.dbg
while IFS='|' read -r function file; do
  read -r value size < <("$llvm/llvm-readelf" --dyn-syms -W "$lib" |
    awk -v f="$function" '$8 == f && $4 == "FUNC" { print $2, $3 }')
  if [ -z "${value:-}" ]; then
    fail "symbolize: $function is not exported by the stripped library"
    continue
  fi
  address=$(printf '0x%x' $((0x$value + size / 2)))
  frames=$("$llvm/llvm-symbolizer" --obj="$dbg" "$address")
  outer_name=$(sed '/^$/d' <<<"$frames" | tail -2 | head -1)
  outer_file=$(sed '/^$/d' <<<"$frames" | tail -1 | sed 's/:[0-9]*:[0-9]*$//; s|^\./||')
  if [ "$outer_name" = "$function" ] && [ "$outer_file" = "$file" ]; then
    pass "symbolize: $address of the stripped arm64-v8a library is in $function, $file"
  else
    fail "symbolize: $address gave '$outer_name' in '$outer_file', want $function in $file"
    sed 's/^/    /' <<<"$frames"
  fi
done <<'TABLE'
CheckPairingID|src/discovery/tarq_checks.cpp
Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress|src/java_entry/java_entry.cpp
TABLE

[ "$stage_failed" -eq 0 ]
