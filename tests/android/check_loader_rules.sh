#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_loader_rules.sh LIB ABI
#
# Checks one Android build of libmivoquorvane.so against what Android's
# loader, from API 21 (Android 5.0) on, needs of it, one rule a line:
# `ok: RULE: ...` or `FAIL: RULE: ...`, with listings indented below. Exits
# 0 when every rule holds, 1 when one fails, 2 when it cannot check at all.
#
# The imports and symbol versions are checked against the API-21 stub
# libraries of the NDK that scripts/lib.sh's mivo_ndk_root finds (the one
# ANDROID_NDK_HOME names, or the stand-in laid out from ../shared/ndk).
# Not -e: each rule's condition runs on its own, and a failed one is counted.
set -uo pipefail
lib=${1:?usage: check_loader_rules.sh LIB ABI} abi=${2:?usage: check_loader_rules.sh LIB ABI}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib.sh
source "$here/../../scripts/lib.sh"
map=$MIVO_ROOT/src/libmivoquorvane.map

# ABI: NDK triple, ELF class, machine as readelf names it, whether 16 KB pages
# are required (64-bit ABIs: devices with 16 KB pages run only 64-bit code).
case "$abi" in
  arm64-v8a) triple=aarch64-linux-android class=ELF64 machine=AArch64 page16k=yes ;;
  armeabi-v7a) triple=arm-linux-androideabi class=ELF32 machine=ARM page16k=no ;;
  x86) triple=i686-linux-android class=ELF32 machine="Intel 80386" page16k=no ;;
  x86_64) triple=x86_64-linux-android class=ELF64 machine="Advanced Micro Devices X86-64" page16k=yes ;;
  *) echo "unknown ABI '$abi' (want one of: ${MIVO_ANDROID_ABIS[*]})" >&2; exit 2 ;;
esac
[ -f "$lib" ] || { echo "no such library: $lib" >&2; exit 2; }
ndk=$(mivo_ndk_root) || exit 2
stubs=
for dir in "$ndk"/toolchains/llvm/prebuilt/*/sysroot/usr/lib/"$triple"/21; do
  [ -f "$dir/libc.so" ] && stubs=$dir && break
done
[ -n "$stubs" ] || { echo "no API-21 stubs for $triple under $ndk" >&2; exit 2; }

failures=0
pass() { echo "ok: $1: $2"; }
fail() { echo "FAIL: $1: $2"; failures=$((failures + 1)); }
# The words of a list, on one line.
words() { xargs <<<"$1"; }
# Words of stdin, five a line, indented below the rule they belong to.
listing() { xargs -r -n 5 echo | sed 's/^/    /'; }
# rule NAME CONDITION-STATUS OK-TEXT FAIL-TEXT
rule() { if [ "$2" -eq 0 ]; then pass "$1" "$3"; else fail "$1" "$4"; fi; }

# Defined dynamic symbols of an ELF file as NAME or NAME@VERSION, one a line.
defined_symbols() {
  readelf --dyn-syms -W "$1" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" {
    sub(/@@/, "@", $8); print $8 }' | sort -u
}
# Version names that an ELF file defines (not its base name), one a line.
defined_versions() {
  readelf -V -W "$1" | sed -n '/Version definition section/,/^$/p' |
    grep -v 'Flags: BASE' | sed -n 's/.*Name: \([^ ]*\).*/\1/p' | sort -u
}

header=$(readelf -h "$lib")
dynamic=$(readelf -d -W "$lib")
segments=$(readelf -l -W "$lib")
versions=$(readelf -V -W "$lib")
dynsyms=$(readelf --dyn-syms -W "$lib")

got_class=$(sed -n 's/^ *Class: *//p' <<<"$header")
got_machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
[ "$got_class $got_machine" = "$class $machine" ]
rule machine $? "$class $machine" "$got_class $got_machine, want $class $machine for $abi"

# Only the libraries every Android release ships in the platform's namespace,
# and no C++ runtime: an app would have to ship and load that first.
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")
extra=$(grep -vxE 'lib(c|m|dl)\.so' <<<"$needed" | sed '/^$/d' || true)
[ -z "$extra" ]
rule needed $? "$(words "$needed")" "needs $(words "$extra"), beyond libc.so libm.so libdl.so"

# Each version needed, as FILE VERSION, must be one that FILE's API-21 stub
# defines: a newer one (LIBC_N is API 24) fails to load on older releases.
needed_versions=$(awk '/File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
  /Name:/ && file != "" { for (i = 1; i <= NF; i++) if ($i == "Name:") print file, $(i + 1) }' \
  <<<"$(sed -n '/Version needs section/,/^$/p' <<<"$versions")")
missing_versions=
while read -r file version; do
  [ -n "$file" ] || continue
  if [ ! -f "$stubs/$file" ] || ! defined_versions "$stubs/$file" | grep -qx "$version"; then
    missing_versions+="$file:$version "
  fi
done <<<"$needed_versions"
[ -z "$missing_versions" ]
rule versions $? "$(awk '{ print $1 ":" $2 }' <<<"$needed_versions" | xargs)" \
  "not defined at API 21: $(words "$missing_versions")"

# Every import must be defined, at its version, by the API-21 stub of a
# library it needs; bionic's loader refuses a library with one missing.
imports=$(awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 != "" { print $8 }' <<<"$dynsyms" | sort -u)
available=$(for file in $needed; do [ -f "$stubs/$file" ] && defined_symbols "$stubs/$file"; done | sort -u)
unresolved=
for symbol in $imports; do
  if grep -qxF "$symbol" <<<"$available"; then continue; fi
  # An unversioned import binds to any version of the name.
  if [[ $symbol != *@* ]] && grep -q "^$symbol\(@\|\$\)" <<<"$available"; then continue; fi
  unresolved+="$symbol "
done
[ -z "$unresolved" ]
rule imports $? "$(wc -w <<<"$imports") imports, each defined in the API-21 stubs of $(words "$needed")" \
  "not in the API-21 stubs: $(words "$unresolved")"
listing <<<"$imports"

soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = libmivoquorvane.so ]
rule soname $? "$soname" "DT_SONAME is '${soname}', want libmivoquorvane.so"

# Loaders below API 23 look symbols up through DT_HASH only.
grep -q '(HASH)' <<<"$dynamic"
rule hash $? "DT_HASH present" "no DT_HASH"

! grep -qE '\(TEXTREL\)|\(FLAGS\).*TEXTREL' <<<"$dynamic"
rule textrel $? "no text relocations" "has DT_TEXTREL"

# ELF TLS loads only from API 29 on; below it thread_local must be emulated.
! awk '$1 == "TLS"' <<<"$segments" | grep -q .
rule tls $? "no PT_TLS" "has a PT_TLS segment"

stack=$(awk '$1 == "GNU_STACK" { print $7 }' <<<"$segments")
[ "$stack" = RW ]
rule stack $? "GNU_STACK $stack" "GNU_STACK is '${stack:-absent}', want RW (non-executable)"

awk '$1 == "GNU_RELRO"' <<<"$segments" | grep -q .
rule relro $? "GNU_RELRO present" "no GNU_RELRO segment"

aligns=$(awk '$1 == "LOAD" { print $NF }' <<<"$segments" | sort -u)
if [ "$page16k" = yes ]; then
  short=
  for align in $aligns; do [ $((align % 16384)) -eq 0 ] && [ $((align)) -gt 0 ] || short+="$align "; done
  [ -n "$aligns" ] && [ -z "$short" ]
  rule load-align $? "PT_LOAD aligned to $(words "$aligns") (16 KB pages)" \
    "PT_LOAD aligned to $(words "$aligns"), below 16384: 16 KB-page devices cannot load it"
else
  pass load-align "PT_LOAD aligned to $(words "$aligns") (16 KB not required on 32-bit $abi)"
fi

# Exactly the map's global names, each a function: the 10 C functions and
# the JNI entry.
expected=$(grep -E '^\s+[A-Za-z_][A-Za-z0-9_]*;' "$map" | tr -d ' ;' | sort)
exported=$(awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { print $4, $8 }' <<<"$dynsyms" |
  sed 's/@.*//' | sort -k2)
names=$(awk '{ print $2 }' <<<"$exported" | sed '/^$/d' | sort)
not_functions=$(awk '$1 != "FUNC" { print $2 }' <<<"$exported" | sed '/^$/d')
[ "$names" = "$expected" ] && [ "$(wc -l <<<"$names")" -eq 11 ] && [ -z "$not_functions" ]
rule exports $? "the $(wc -l <<<"$names") functions of ${map#"$MIVO_ROOT"/}" \
  "$(wc -l <<<"$names") exports, want the 11 of ${map#"$MIVO_ROOT"/}: $(
    comm -3 <(echo "$expected") <(echo "$names") | sed 's/^\t/+/; s/^\([^+]\)/-\1/' | tr '\n' ' ')$(
    [ -z "$not_functions" ] || echo "; not functions: $(words "$not_functions")")"
listing <<<"$names"

[ "$failures" -eq 0 ]
