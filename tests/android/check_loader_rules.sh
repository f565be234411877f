#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_loader_rules.sh KIND FILE ABI [API]
#
# Checks one Android ELF file that ships (KIND lib: a shared library; KIND
# exe: an executable for adb shell) against what Android's loader and C
# library, from API level API (21 unless given) on, need of it. One rule a
# line, `ok: RULE: ...` or `FAIL: RULE: ...`, with listings indented below.
# Exits 0 when every rule holds, 1 when one fails, 2 when it cannot check.
#
# Every kind: machine, needed, versions, imports, load-align (16 KB on the
# 64-bit ABIs), textrel, tls (below API 29), stack, relro.
# lib:        soname, hash, exports (exactly those of the library's map).
# exe:        pie, interp.
# KIND host-lib checks the host's own build of a library (x86 or x86_64
# Linux, for the tests) by the rules that do not depend on bionic: machine,
# needed (glibc's libc.so.6 alone), load-align, textrel, stack, relro,
# soname and exports.
#
# A library is known by its file name: each one that ships has its map, and
# may need the libraries before it (whose exports it may then import).
# The imports and symbol versions are checked against the API's stub
# libraries of the NDK that scripts/lib.sh's mivo_ndk_root finds (the one
# ANDROID_NDK_HOME names, or the stand-in laid out from ../shared/ndk).
# Not -e: each rule's condition runs on its own, and a failed one is counted.
set -uo pipefail
usage="usage: check_loader_rules.sh lib|exe|host-lib FILE ABI [API]"
kind=${1:?$usage} file=${2:?$usage} abi=${3:?$usage} api=${4:-21}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib.sh
source "$here/../../scripts/lib.sh"

# ABI: NDK triple, ELF class, machine as readelf names it, the loader, and
# whether 16 KB pages are required (devices with 16 KB pages run only
# 64-bit code).
case "$abi" in
  arm64-v8a) triple=aarch64-linux-android class=ELF64 machine=AArch64 bits=64 ;;
  armeabi-v7a) triple=arm-linux-androideabi class=ELF32 machine=ARM bits=32 ;;
  x86) triple=i686-linux-android class=ELF32 machine="Intel 80386" bits=32 ;;
  x86_64) triple=x86_64-linux-android class=ELF64 machine="Advanced Micro Devices X86-64" bits=64 ;;
  *) echo "unknown ABI '$abi' (want one of: ${MIVO_ANDROID_ABIS[*]})" >&2; exit 2 ;;
esac
interpreter=/system/bin/linker
[ "$bits" = 64 ] && interpreter=/system/bin/linker64

# The shipped libraries: FILE NAME | its map | the project's libraries it may need.
libraries=$(cat <<'TABLE'
libmivoquorvane.so      | src/libmivoquorvane.map                  | -
libmivoquorvane-diag.so | tools/tarq-diag/libmivoquorvane-diag.map | libmivoquorvane.so
TABLE
)
name=$(basename "$file")
map='' own_needed='' platform_libs="libc.so libm.so libdl.so"
case "$kind" in
  lib | host-lib)
    row=$(awk -F'|' -v n="$name" '{ gsub(/ /, "") } $1 == n' <<<"$libraries")
    [ -n "$row" ] || { echo "no map known for a library named $name" >&2; exit 2; }
    map=$MIVO_ROOT/$(cut -d'|' -f2 <<<"$row")
    own_needed=$(cut -d'|' -f3 <<<"$row" | tr -d -)
    ;;
  exe) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[ -f "$file" ] || { echo "no such file: $file" >&2; exit 2; }
stubs=
if [ "$kind" = host-lib ]; then
  platform_libs=libc.so.6
else
  ndk=$(mivo_ndk_root) || exit 2
  for dir in "$ndk"/toolchains/llvm/prebuilt/*/sysroot/usr/lib/"$triple"/"$api"; do
    [ -f "$dir/libc.so" ] && stubs=$dir && break
  done
  [ -n "$stubs" ] || { echo "no API-$api stubs for $triple under $ndk" >&2; exit 2; }
fi

failures=0
pass() { echo "ok: $1: $2"; }
fail() { echo "FAIL: $1: $2"; failures=$((failures + 1)); }
# The words of a list, on one line.
words() { xargs <<<"$1"; }
# Words of stdin, five a line, indented below the rule they belong to.
listing() { xargs -r -n 5 echo | sed 's/^/    /'; }
# rule NAME CONDITION-STATUS OK-TEXT FAIL-TEXT
rule() { if [ "$2" -eq 0 ]; then pass "$1" "$3"; else fail "$1" "$4"; fi; }
# The global names of a version script, sorted.
map_names() { grep -E '^\s+[A-Za-z_][A-Za-z0-9_]*;' "$1" | tr -d ' ;' | sort; }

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
# What a needed library provides: a platform library's API stub, or the
# exports of one of the project's own libraries, by its map.
provided_by() {
  local needed=$1 row
  if [ -f "$stubs/$needed" ]; then
    defined_symbols "$stubs/$needed"
  else
    row=$(awk -F'|' -v n="$needed" '{ gsub(/ /, "") } $1 == n' <<<"$libraries")
    [ -z "$row" ] || map_names "$MIVO_ROOT/$(cut -d'|' -f2 <<<"$row")"
  fi
}

header=$(readelf -h "$file")
dynamic=$(readelf -d -W "$file")
segments=$(readelf -l -W "$file")
versions=$(readelf -V -W "$file")
dynsyms=$(readelf --dyn-syms -W "$file")

got_class=$(sed -n 's/^ *Class: *//p' <<<"$header")
got_machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
[ "$got_class $got_machine" = "$class $machine" ]
rule machine $? "$class $machine" "$got_class $got_machine, want $class $machine for $abi"

# Only the libraries every Android release ships in the platform's namespace
# (and the project's own that this one is built on), and no C++ runtime: an
# app would have to ship and load that first.
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")
allowed="$platform_libs $own_needed"
extra=$(grep -vxF -f <(tr ' ' '\n' <<<"$allowed" | sed '/^$/d') <<<"$needed" | sed '/^$/d' || true)
[ -z "$extra" ]
rule needed $? "$(words "$needed")" "needs $(words "$extra"), beyond $(words "$allowed")"

# The C library's versions and symbols are bionic's, checked against its
# stubs; the host's glibc is not.
if [ -n "$stubs" ]; then
  # Each version needed, as FILE VERSION, must be one that FILE's API stub
  # defines: a newer one (LIBC_N is API 24) fails to load on older releases.
  needed_versions=$(awk '/File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
    /Name:/ && file != "" { for (i = 1; i <= NF; i++) if ($i == "Name:") print file, $(i + 1) }' \
    <<<"$(sed -n '/Version needs section/,/^$/p' <<<"$versions")")
  missing_versions=
  while read -r lib version; do
    [ -n "$lib" ] || continue
    if [ ! -f "$stubs/$lib" ] || ! defined_versions "$stubs/$lib" | grep -qx "$version"; then
      missing_versions+="$lib:$version "
    fi
  done <<<"$needed_versions"
  [ -z "$missing_versions" ]
  rule versions $? "$(awk '{ print $1 ":" $2 }' <<<"$needed_versions" | xargs)" \
    "not defined at API $api: $(words "$missing_versions")"

  # Every import must be defined, at its version, by a library it needs;
  # bionic's loader refuses a file with one missing.
  imports=$(awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 != "" { print $8 }' <<<"$dynsyms" | sort -u)
  available=$(for lib in $needed; do provided_by "$lib"; done | sort -u)
  unresolved=
  for symbol in $imports; do
    if grep -qxF "$symbol" <<<"$available"; then continue; fi
    # An unversioned import binds to any version of the name.
    if [[ $symbol != *@* ]] && grep -q "^$symbol\(@\|\$\)" <<<"$available"; then continue; fi
    unresolved+="$symbol "
  done
  [ -z "$unresolved" ]
  rule imports $? "$(wc -w <<<"$imports") imports, each defined at API $api by $(words "$needed")" \
    "not in the API-$api stubs: $(words "$unresolved")"
  listing <<<"$imports"
fi

# On 64-bit ABIs every PT_LOAD must be aligned to 16 KB or more, and its
# offset and address equal modulo 16 KB, or a 16 KB-page device cannot map it.
loads=$(awk '$1 == "LOAD" { print $2, $3, $NF }' <<<"$segments")
aligns=$(awk '{ print $3 }' <<<"$loads" | sort -u)
if [ "$bits" = 64 ]; then
  short=
  while read -r offset vaddr align; do
    [ -n "$align" ] || continue
    if [ $((align)) -lt 16384 ] || [ $((align % 16384)) -ne 0 ] || [ $(((offset - vaddr) % 16384)) -ne 0 ]; then
      short+="$offset/$vaddr/$align "
    fi
  done <<<"$loads"
  [ -n "$loads" ] && [ -z "$short" ]
  rule load-align $? "PT_LOAD aligned to $(words "$aligns") (16 KB pages)" \
    "PT_LOAD (offset/vaddr/align) $(words "$short") not 16 KB-ready: 16 KB-page devices cannot load it"
else
  pass load-align "PT_LOAD aligned to $(words "$aligns") (16 KB not required on 32-bit $abi)"
fi

! grep -qE '\(TEXTREL\)|\(FLAGS\).*TEXTREL' <<<"$dynamic"
rule textrel $? "no text relocations" "has DT_TEXTREL"

# ELF TLS loads only from API 29 on; below it thread_local must be emulated.
if [ -n "$stubs" ] && [ "$api" -lt 29 ]; then
  ! awk '$1 == "TLS"' <<<"$segments" | grep -q .
  rule tls $? "no PT_TLS" "has a PT_TLS segment, which loaders below API 29 refuse"
fi

stack=$(awk '$1 == "GNU_STACK" { print $7 }' <<<"$segments")
[ "$stack" = RW ]
rule stack $? "GNU_STACK $stack" "GNU_STACK is '${stack:-absent}', want RW (non-executable)"

awk '$1 == "GNU_RELRO"' <<<"$segments" | grep -q .
rule relro $? "GNU_RELRO present" "no GNU_RELRO segment"

if [ "$kind" = exe ]; then
  # Android runs position-independent executables only, from 5.0 on.
  grep -q 'Type: *DYN' <<<"$header" && grep -q '(FLAGS_1).*PIE' <<<"$dynamic"
  rule pie $? "ELF type DYN with DF_1_PIE" "not a position-independent executable"
  interp=$(sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p' <<<"$segments")
  [ "$interp" = "$interpreter" ]
  rule interp $? "$interp" "interpreter '${interp}', want $interpreter"
  [ "$failures" -eq 0 ]
  exit
fi

soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "$name" ]
rule soname $? "$soname" "DT_SONAME is '${soname}', want $name"

# Loaders below API 23 look symbols up through DT_HASH only.
if [ -n "$stubs" ]; then
  grep -q '(HASH)' <<<"$dynamic"
  rule hash $? "DT_HASH present" "no DT_HASH"
fi

# Exactly the map's global names, each a function.
map_rel=${map#"$MIVO_ROOT"/}
expected=$(map_names "$map")
exported=$(awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { print $4, $8 }' <<<"$dynsyms" |
  sed 's/@.*//' | sort -k2)
names=$(awk '{ print $2 }' <<<"$exported" | sed '/^$/d' | sort)
not_functions=$(awk '$1 != "FUNC" { print $2 }' <<<"$exported" | sed '/^$/d')
[ "$names" = "$expected" ] && [ -z "$not_functions" ]
rule exports $? "the $(wc -l <<<"$names") functions of $map_rel" \
  "$(wc -l <<<"$names") exports, want the $(wc -l <<<"$expected") of $map_rel: $(
    comm -3 <(echo "$expected") <(echo "$names") | sed 's/^\t/+/; s/^\([^+]\)/-\1/' | tr '\n' ' ')$(
    [ -z "$not_functions" ] || echo "; not functions: $(words "$not_functions")")"
listing <<<"$names"

[ "$failures" -eq 0 ]
