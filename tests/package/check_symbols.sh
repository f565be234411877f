#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_symbols.sh DIST VERSION
#
# The symbols that scripts/dist.sh kept of what it stripped, in DIST:
#  - <artifact>-VERSION-native-debug-symbols.zip holds exactly
#    <abi>/<library>.so.dbg for its AAR's library, tarq-probe-VERSION-debug-symbols.zip
#    <abi>/tarq-probe.dbg for each probe, and mivoquorvane-diag-VERSION-tarq-probe.zip
#    exactly <abi>/tarq-probe and <abi>/tarq-probe.dbg, the same bytes as
#    the loose probe and its symbols;
#  - each stripped file has no .debug_* section, each library keeps its
#    symbol table (.symtab), and each .dbg has debug information and the GNU
#    build ID of the stripped file it belongs to;
#  - each library's symbol table names its internal functions (hidden, not
#    exported) for every ABI, and so does the .so.sym that an app's symbol
#    build makes of it with the Android Gradle plugin's two commands;
#  - planted copies of a shipped library are refused: debug sections left
#    in, no symbol table, no build ID;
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
sections() { "$llvm/llvm-readelf" -S -W "$1" 2>/dev/null; }

main_symbols=mivoquorvane-$version-native-debug-symbols
diag_symbols=mivoquorvane-diag-$version-native-debug-symbols
tool_symbols=tarq-probe-$version-debug-symbols
probe_kit=mivoquorvane-diag-$version-tarq-probe
for archive in "$main_symbols.zip" "$diag_symbols.zip" "$tool_symbols.zip" "$probe_kit.zip" \
  "mivoquorvane-$version.aar" "mivoquorvane-diag-$version.aar"; do
  mkdir -p "$work/${archive%.*}"
  unpack "$dist/$archive" "$work/${archive%.*}" || fail "$archive does not unpack"
done

# kind | stripped | its .dbg, for every file that ships stripped.
pairs=()
for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  pairs+=("lib|$work/mivoquorvane-$version/jni/$abi/libmivoquorvane.so|$work/$main_symbols/$abi/libmivoquorvane.so.dbg")
  pairs+=("lib|$work/mivoquorvane-diag-$version/jni/$abi/libmivoquorvane-diag.so|$work/$diag_symbols/$abi/libmivoquorvane-diag.so.dbg")
  pairs+=("exe|$dist/tarq-probe-$abi|$work/$tool_symbols/$abi/tarq-probe.dbg")
done

want=$(for pair in "${pairs[@]}"; do echo "${pair##*|}"; done | sort)
got=$(find "$work/$main_symbols" "$work/$diag_symbols" "$work/$tool_symbols" -type f | sort)
if [ "$want" = "$got" ]; then
  pass "the symbols archives hold exactly <abi>/<file>.dbg for the $(wc -l <<<"$want") stripped files"
else
  fail "the symbols archives' entries: $(comm -3 <(echo "$want") <(echo "$got") | sed "s|$work/||" | xargs)"
fi

# The probes' zip: each probe as it ships beside its symbols, nothing else.
probe_kit_whole() {
  local abi entries
  entries=$(cd "$work/$probe_kit" && find . -type f | sed 's|^\./||' | sort | xargs)
  [ "$entries" = "$(for abi in "${MIVO_ANDROID_ABIS[@]}"; do echo "$abi/tarq-probe $abi/tarq-probe.dbg"; done |
    xargs -n1 | sort | xargs)" ] || { echo "entries: $entries"; return 1; }
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    cmp "$work/$probe_kit/$abi/tarq-probe" "$dist/tarq-probe-$abi" &&
      cmp "$work/$probe_kit/$abi/tarq-probe.dbg" "$work/$tool_symbols/$abi/tarq-probe.dbg" || return 1
  done
}
check "$probe_kit.zip: <abi>/tarq-probe and its .dbg, the same bytes as build/dist's" probe_kit_whole

# stripped_fault KIND STRIPPED DBG prints what is wrong with a stripped
# file and its .dbg, or nothing.
stripped_fault() {
  local kind=$1 stripped=$2 dbg=$3 shipped_id dbg_id
  shipped_id=$(build_id "$stripped") dbg_id=$(build_id "$dbg")
  if grep -q ' \.debug' <<<"$(sections "$stripped")"; then
    echo "the stripped file has debug sections"
  elif [ "$kind" = lib ] && ! grep -q ' \.symtab ' <<<"$(sections "$stripped")"; then
    echo "the library has no symbol table"
  elif [ -z "$shipped_id" ]; then
    echo "the stripped file has no build ID"
  elif [ "$shipped_id" != "$dbg_id" ]; then
    echo "build ID ${dbg_id:-none}, the stripped file's is $shipped_id"
  elif ! grep -q ' \.debug_info ' <<<"$(sections "$dbg")"; then
    echo "no .debug_info in the .dbg"
  fi
}
for pair in "${pairs[@]}"; do
  IFS='|' read -r kind stripped dbg <<<"$pair"
  what=${dbg#"$work"/*/}
  fault=$(stripped_fault "$kind" "$stripped" "$dbg")
  if [ -n "$fault" ]; then
    fail "$what: $fault"
  elif [ "$kind" = lib ]; then
    pass "$what: debug information, build ID $(build_id "$dbg") as the library's, which keeps its symbol table and no debug section"
  else
    pass "$what: debug information, build ID $(build_id "$dbg") as the stripped file's, which has none"
  fi
done

# Functions inside each library, none of them exported: the symbol table
# must name each, as a local function, for every ABI.
internal_functions() {
  case $1 in
    libmivoquorvane.so) echo mivo::WaitForMatch mivo::AskAddress mivo::ToStandardUtf8 ;;
    libmivoquorvane-diag.so) echo tarq_probe::RunProbe tarq_probe::Judge mivo::ToStandardUtf8 ;;
  esac
}
# unnamed FILE [LIBRARY] prints each internal function of LIBRARY (by
# default FILE's name) that the symbol table of FILE does not name as a
# local function.
unnamed() {
  local lib=$1 name=${2:-$(basename "$1")} locals function
  locals=$("$llvm/llvm-nm" -C --defined-only "$lib" 2>/dev/null | awk '$2 == "t" { $1 = $2 = ""; print substr($0, 3) }')
  for function in $(internal_functions "$name"); do
    grep -q "^$function(" <<<"$locals" || echo "$function"
  done
}
for pair in "${pairs[@]}"; do
  IFS='|' read -r kind stripped _ <<<"$pair"
  [ "$kind" = lib ] || continue
  what=${stripped#"$work"/*/jni/}
  missing=$(unnamed "$stripped" | xargs)
  if [ -z "$missing" ]; then
    pass "$what: its symbol table names $(internal_functions "$(basename "$stripped")" | sed 's/ /, /g')"
  else
    fail "$what: its symbol table does not name $missing"
  fi
done

# An app's symbol build, as the Android Gradle plugin's tasks run it on
# each library that the app merges (no plugin is packaged for Debian, so its
# two commands are run here by hand): the APK's copy is stripped with
# --strip-unneeded, and a library whose stripped copy is no smaller gets no
# symbols file at all; otherwise debugSymbolLevel SYMBOL_TABLE writes
# objcopy --strip-debug of it, <abi>/<library>.so.sym. plugin_fault FILE
# [LIBRARY] prints what keeps that from naming the library's functions.
plugin_fault() {
  local lib=$1 name=${2:-$(basename "$1")} apk_copy=$work/apk-copy.so sym=$work/app.so.sym
  "$llvm/llvm-strip" --strip-unneeded -o "$apk_copy" "$lib" || { echo "llvm-strip failed"; return; }
  if [ "$(stat -c %s "$apk_copy")" -ge "$(stat -c %s "$lib")" ]; then
    echo "no smaller stripped: the plugin writes no symbols file for it"
    return
  fi
  "$llvm/llvm-objcopy" --strip-debug "$lib" "$sym" || { echo "llvm-objcopy failed"; return; }
  [ -z "$(unnamed "$sym" "$name")" ] || echo "the .so.sym does not name $(unnamed "$sym" "$name" | xargs)"
}
for pair in "${pairs[@]}"; do
  IFS='|' read -r kind stripped _ <<<"$pair"
  [ "$kind" = lib ] || continue
  what=${stripped#"$work"/*/jni/}
  fault=$(plugin_fault "$stripped")
  if [ -z "$fault" ]; then
    pass "$what: an app's SYMBOL_TABLE build, as the plugin runs it, writes a .so.sym that names its functions"
  else
    fail "$what: an app's symbol build: $fault"
  fi
done

# Planted copies of the shipped arm64-v8a library, each with the fault that
# the checks above must find in it.
lib=$work/mivoquorvane-$version/jni/arm64-v8a/libmivoquorvane.so
dbg=$work/$main_symbols/arm64-v8a/libmivoquorvane.so.dbg
mkdir -p "$work/planted"
printf 'debug information left in\n' >"$work/planted/debug-info"
# plant NAME OUT writes the copy NAME of $lib to OUT.
plant() {
  case $1 in
    debug-sections) "$llvm/llvm-objcopy" --add-section .debug_info="$work/planted/debug-info" "$lib" "$2" ;;
    no-symtab) "$llvm/llvm-strip" --strip-all -o "$2" "$lib" ;;
    no-build-id) "$llvm/llvm-objcopy" --remove-section .note.gnu.build-id "$lib" "$2" ;;
  esac
}
while IFS='|' read -r name fault; do
  planted=$work/planted/$name.so
  plant "$name" "$planted" || { fail "planted $name: could not be made"; continue; }
  found=$(stripped_fault lib "$planted" "$dbg")
  if [ "$found" = "$fault" ]; then
    pass "refuses a library with $name: $found"
  else
    fail "a library with $name: found '${found:-nothing}', want '$fault'"
  fi
done <<'PLANTED'
debug-sections|the stripped file has debug sections
no-symtab|the library has no symbol table
no-build-id|the stripped file has no build ID
PLANTED
# Without a symbol table, none of its internal functions is named, and the
# app's build leaves the library out of its symbols.
check "the names are looked up in the symbol table: a library without one names none of them" \
  test "$(unnamed "$work/planted/no-symtab.so" libmivoquorvane.so | xargs)" = "$(internal_functions libmivoquorvane.so)"
check "an app's symbol build, as the plugin runs it, writes nothing for a library without a symbol table" \
  test "$(plugin_fault "$work/planted/no-symtab.so" libmivoquorvane.so)" = \
  "no smaller stripped: the plugin writes no symbols file for it"

# function | the file that defines it: both exported, one with JNI calls
# inlined into it (the last frame of the chain is the function itself).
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
