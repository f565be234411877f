#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Kotlin declarations in docs/integration.md of the native method, compiled with
# Debian's kotlinc: the `object` form and the companion-object form each put
# a static native tarqGetMacAddress on com.kavro.quorvane.QrCodeController
# (a companion without @JvmStatic, which binds to nothing, is refused), and
# each finds a device end to end in the 64-bit VM inside the private test
# network, against the x86_64 host build of the library.
set -uo pipefail
source "$(dirname "$0")/../stage_lib.sh"
cd "$MIVO_ROOT" || exit 1

stdlib=/usr/share/java/kotlin-stdlib.jar
java_home=$MIVO_JAVA_HOME_x86_64
library_dir=$MIVO_BUILD/jniLibs/x86_64
device=$MIVO_BUILD/x86_64/tools/tarq-device/tarq-device
if ! command -v kotlinc >/dev/null || [ ! -f "$stdlib" ]; then
  stage_skip "no kotlinc or $stdlib (Debian's kotlin package)"
fi
if [ ! -f "$library_dir/libmivoquorvane.so" ] || [ ! -x "$device" ]; then
  stage_skip "no x86_64 host build (scripts/test.sh builds it first)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compile OUT DECLARATION_DIR: the declaration, the end-to-end program and the
# reference NetIFInfo that an app would copy.
compile() {
  local out=$1 declaration=$2
  mivo_kotlinc "$declaration/com/kavro/quorvane/QrCodeController.kt" tests/kotlin/KotlinEndToEnd.kt \
    -d "$out" 2>&1 | grep -v -e 'Xverify:none and -noverify were deprecated' || true
  [ -f "$out/com/kavro/quorvane/QrCodeController.class" ] &&
    "$java_home/bin/javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" -d "$out" java/com/kavro/quorvane/NetIFInfo.java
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
    not_run "the $form form end to end" "no private test network here"
  else
    check "the $form form finds the device end to end in the 64-bit VM" test "$lab" -eq 0
  fi
done
fixture=tests/kotlin/fixtures/companion-without-jvmstatic
check "compiles the companion without @JvmStatic" compile "$work/unbound" "$fixture"
check "refuses the companion without @JvmStatic" not binds_to_export "$work/unbound"

stage_end
