#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the built library: exactly the mapped C functions exported, its
# SONAME, only the C library needed, no text relocations, no executable stack,
# and 16 KB-aligned segments on x86_64.
set -euo pipefail
lib=$1 abi=$2 map=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

expected=$(grep -E '^\s+[A-Za-z_][A-Za-z0-9_]*;' "$map" | tr -d ' ;' | sort)
# Every defined dynamic symbol, whatever its type or binding.
exported=$(readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" {print $4, $8}' | sort -k2)
names=$(awk '{print $2}' <<<"$exported" | sed 's/@.*//' | sort)
if [ "$names" = "$expected" ]; then pass "exports exactly $(wc -l <<<"$expected") functions"; else
  fail "exports differ from the map:"; diff <(echo "$expected") <(echo "$names") || true; fi
if awk '$1 != "FUNC"' <<<"$exported" | grep -q .; then fail "non-function exports: $(awk '$1 != "FUNC"' <<<"$exported")"; else pass "every export is a function"; fi

dynamic=$(readelf -d -W "$lib")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libmivoquorvane.so" ] && pass "SONAME $soname" || fail "SONAME is '$soname'"

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
if grep -qvE '^libc\.so(\.[0-9]+)?$' <<<"$(tr ' ' '\n' <<<"$needed" | sed '/^$/d')"; then
  fail "needs more than the C library: $needed"; else pass "needs only: $needed"; fi

if grep -qE '\(TEXTREL\)|TEXTREL' <<<"$dynamic"; then fail "has text relocations"; else pass "no text relocations"; fi

stack=$(readelf -l -W "$lib" | awk '$1 == "GNU_STACK" {print $7}')
[ "$stack" = "RW" ] && pass "stack is $stack" || fail "stack flags are '$stack'"

if [ "$abi" = "x86_64" ]; then
  aligns=$(readelf -l -W "$lib" | awk '$1 == "LOAD" {print $NF}' | sort -u | tr '\n' ' ')
  bad=""
  for a in $aligns; do [ $((a)) -ge 16384 ] || bad="$bad $a"; done
  [ -z "$bad" ] && pass "LOAD alignment $aligns" || fail "LOAD alignment below 16 KB: $aligns"
fi

machine=$(readelf -h "$lib" | awk -F: '/Machine/ {gsub(/^ +/, "", $2); print $2}')
case "$abi" in
  x86) want="Intel 80386" ;;
  x86_64) want="Advanced Micro Devices X86-64" ;;
esac
[ "$machine" = "$want" ] && pass "machine $machine" || fail "machine is '$machine', want '$want'"

[ "$failures" -eq 0 ]
