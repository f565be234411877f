#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Kotlin declarations in docs/integration.md of the native method, compiled with
# Debian's kotlinc: the `object` form and the companion-object form each put
# a static native tarqGetMacAddress on com.kavro.quorvane.QrCodeController
# (a companion without @JvmStatic, which binds to nothing, is refused), and
# each finds a device end to end in the 64-bit VM inside the private test
# network, against the x86_64 host build of the library.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$MIVO_ROOT" || exit 1

stdlib=/usr/share/java/kotlin-stdlib.jar
java_home=$MIVO_JAVA_HOME_x86_64
library_dir=$MIVO_BUILD/jniLibs/x86_64
device=$MIVO_BUILD/x86_64/tools/tarq-device/tarq-device
if ! command -v kotlinc >/dev/null || [ ! -f "$stdlib" ]; then
  echo "stage: skipped: no kotlinc or $stdlib (Debian's kotlin package)"
  exit 0
fi
if [ ! -f "$library_dir/libmivoquorvane.so" ] || [ ! -x "$device" ]; then
  echo "stage: skipped: no x86_64 host build (scripts/test.sh builds it first)"
  exit 0
fi

passed=0 failed=0
check() {
  local name=$1 log
  shift
  if log=$("$@" 2>&1); then
    passed=$((passed + 1)); echo "ok: $name"
  else
    failed=$((failed + 1)); echo "FAIL: $name"; echo "$log" | tail -20
  fi
}
not() { ! "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compile OUT DECLARATION_DIR: the declaration, the end-to-end program and the
# reference NetIFInfo that an app would copy.
compile() {
  local out=$1 declaration=$2
  kotlinc "$declaration/com/kavro/quorvane/QrCodeController.kt" tests/kotlin/KotlinEndToEnd.kt \
    -d "$out" 2>&1 | grep -v -e 'Xverify:none and -noverify were deprecated' || true
  [ -f "$out/com/kavro/quorvane/QrCodeController.class" ] &&
    "$java_home/bin/javac" -d "$out" java/com/kavro/quorvane/NetIFInfo.java
}

# binds_to_export CLASSES: the native method is a static method of
# QrCodeController itself, so the VM looks for
# Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress; no other class
# (a companion) declares a native one.
binds_to_export() {
  local listing
  listing=$("$java_home/bin/javap" -p -cp "$1" com.kavro.quorvane.QrCodeController) || return 1
  grep -qE 'public static( final)? native boolean tarqGetMacAddress\(int, byte\[\], java.lang.String\);' <<<"$listing" || return 1
  if [ -f "$1/com/kavro/quorvane/QrCodeController\$Companion.class" ]; then
    not grep -q native <<<"$("$java_home/bin/javap" -p -cp "$1" 'com.kavro.quorvane.QrCodeController$Companion')"
  fi
}

for form in object companion; do
  check "kotlinc compiles the $form form" compile "$work/$form" "tests/kotlin/$form"
  check "the $form form binds to the library's export" binds_to_export "$work/$form"
  lab=0
  MIVO_LAB_BRIDGE_DEVICES=1 tests/netlab/netlab.sh tests/kotlin/run_e2e.sh "$device" \
    "$java_home/bin/java" "$library_dir" "$work/$form:$stdlib" >"$work/$form.log" 2>&1 || lab=$?
  cat "$work/$form.log"
  if [ "$lab" -eq 77 ]; then
    echo "note: no private test network here; the $form form's end-to-end run is skipped"
  else
    check "the $form form finds the device end to end in the 64-bit VM" test "$lab" -eq 0
  fi
done
fixture=tests/kotlin/fixtures/companion-without-jvmstatic
check "compiles the companion without @JvmStatic" compile "$work/unbound" "$fixture"
check "refuses the companion without @JvmStatic" not binds_to_export "$work/unbound"

echo "stage: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
