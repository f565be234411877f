#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_android_elf.sh KIND FILE ABI API STUBS_ROOT
#
# Checks one Android build of the field kit against what the phone's loader
# and C library accept, at API level API:
#   KIND exe:  a position-independent executable (ELF type DYN, DF_1_PIE)
#              with the interpreter /system/bin/linker (32-bit) or
#              /system/bin/linker64 (64-bit), needing only libc, libm, libdl;
#   KIND lib:  a shared library needing only those and libmivoquorvane.so,
#              exporting only the report's JNI entry;
# and every symbol it imports from the C library is in the stubs of its API
# level, STUBS_ROOT/<triple>/<API>/{libc,libm,libdl}.so (what the NDK links
# against). Prints what it finds; exits 1 on the first rule broken.
set -euo pipefail
kind=$1 file=$2 abi=$3 api=$4 stubs_root=$5
llvm=${MIVO_LLVM_BIN:-/usr/lib/llvm-14/bin}
fail() { echo "FAIL: $(basename "$file"): $*"; exit 1; }

case $abi in
  arm64-v8a) triple=aarch64-linux-android linker=/system/bin/linker64 ;;
  armeabi-v7a) triple=arm-linux-androideabi linker=/system/bin/linker ;;
  x86) triple=i686-linux-android linker=/system/bin/linker ;;
  x86_64) triple=x86_64-linux-android linker=/system/bin/linker64 ;;
  *) fail "unknown ABI $abi" ;;
esac
stubs=$stubs_root/$triple/$api
[ -f "$stubs/libc.so" ] || fail "no API $api stubs at $stubs"

headers=$("$llvm/llvm-readelf" -h -l -d "$file")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$headers" | sort | tr '\n' ' ')
allowed=" libc.so libm.so libdl.so "
[ "$kind" = lib ] && allowed+="libmivoquorvane.so "
for lib in $needed; do
  [[ $allowed == *" $lib "* ]] || fail "needs $lib (only${allowed% } allowed)"
done
if [ "$kind" = exe ]; then
  grep -q 'Type: *DYN' <<<"$headers" || fail "not position-independent (ELF type is not DYN)"
  grep -q 'FLAGS_1).*PIE' <<<"$headers" || fail "no DF_1_PIE flag"
  interp=$(sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p' <<<"$headers")
  [ "$interp" = "$linker" ] || fail "interpreter '$interp', expected $linker"
else
  exports=$("$llvm/llvm-nm" -D --defined-only "$file" | awk '$2 ~ /^[TDBRW]$/ {print $3}')
  [ "$exports" = Java_com_kavro_quorvane_TarqDiagnostics_report ] ||
    fail "exports $(tr '\n' ' ' <<<"$exports")"
fi

provided=$(for lib in libc.so libm.so libdl.so; do
  "$llvm/llvm-nm" -D --defined-only "$stubs/$lib" | awk '{print $3}' | sed 's/@.*//'
done | sort -u)
library_exports=""
if [ "$kind" = lib ]; then
  library_exports=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' \
    "$(dirname "$0")/../../src/libmivoquorvane.map")
fi
missing=()
while read -r symbol; do
  [ -n "$symbol" ] || continue
  grep -qxF "$symbol" <<<"$provided" && continue
  grep -qxF "$symbol" <<<"$library_exports" && continue
  missing+=("$symbol")
done < <("$llvm/llvm-nm" -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//' |
  grep -v -e '^__cxa_finalize$' -e '^__cxa_atexit$' -e '^__register_atfork$' || true)
[ ${#missing[@]} -eq 0 ] || fail "imports absent from the API $api stubs: ${missing[*]}"
echo "ok: $(basename "$file") ($abi, API $api): needs ${needed% }${interp:+, interpreter $interp}"
