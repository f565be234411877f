#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The phone's field kit: tarq-probe and libmivoquorvane-diag.so for the four
# Android ABIs through the NDK path, each held to the loader's and the C
# library's rules by tests/probe/check_android_elf.sh; and that check
# refuses what it must (the probe against API 21's stubs, which lack
# getifaddrs; a glibc build of the probe).
set -uo pipefail
source "$(dirname "$0")/../stage_lib.sh"
why=$(mivo_ndk_root 2>&1 >/dev/null) || stage_skip "$why"
stubs=$(echo "$(mivo_ndk_root)"/toolchains/llvm/prebuilt/*/sysroot/usr/lib)
check=$MIVO_ROOT/tests/probe/check_android_elf.sh
out=$MIVO_BUILD/android-tools/out
"$MIVO_ROOT/tools/tarq-probe/build_android.sh" "$out"
tally $? "build_android.sh"
for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  "$check" exe "$out/tarq-probe-$abi" "$abi" 24 "$stubs"
  tally $? "tarq-probe-$abi"
  "$check" lib "$out/$abi/libmivoquorvane-diag.so" "$abi" 21 "$stubs"
  tally $? "$abi/libmivoquorvane-diag.so"
done

# refused NAME ARGS...: the check must reject this fixture.
refused() {
  local name=$1
  shift
  local said status
  said=$("$check" "$@") && status=0 || status=$?
  if [ "$status" -eq 0 ]; then
    fail "the check accepted $name"
  else
    pass "refused $name: ${said#FAIL: }"
  fi
}
refused "the probe at API 21" exe "$out/tarq-probe-x86" x86 21 "$stubs"
host_probe=$MIVO_BUILD/x86_64/tools/tarq-probe/tarq-probe
if [ -x "$host_probe" ]; then
  refused "a glibc build of the probe" exe "$host_probe" x86_64 24 "$stubs"
fi
refused "the probe checked as the report" lib "$out/tarq-probe-x86" x86 24 "$stubs"
stage_end
