#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The phone's field kit: tarq-probe and libmivoquorvane-diag.so for the four
# Android ABIs through the NDK path, each held to the loader's and the C
# library's rules by tests/android/check_loader_rules.sh; and that check
# refuses what it must (the probe against API 21's stubs, which lack
# getifaddrs; a glibc build of the probe; the probe named as the report).
# Each probe's --version line shows the project's version.
set -uo pipefail
source "$(dirname "$0")/../stage_lib.sh"
why=$(mivo_ndk_root 2>&1 >/dev/null) || stage_skip "$why"
check=$MIVO_ROOT/tests/android/check_loader_rules.sh
out=$MIVO_BUILD/android-tools/out
"$MIVO_ROOT/tools/tarq-probe/build_android.sh" "$out"
tally $? "build_android.sh"
version=$(sed -n 's/^project(mivoquorvane VERSION \([0-9.]*\).*/\1/p' "$MIVO_ROOT/CMakeLists.txt")
version_check=$MIVO_ROOT/tests/android/check_probe_version.sh
for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  "$check" exe "$out/tarq-probe-$abi" "$abi" 24
  tally $? "tarq-probe-$abi"
  check "tarq-probe-$abi --version shows $version" "$version_check" "$out/tarq-probe-$abi" "$version"
  "$check" lib "$out/$abi/libmivoquorvane-diag.so" "$abi" 21
  tally $? "$abi/libmivoquorvane-diag.so"
done

# refused NAME ARGS...: the check must reject this fixture.
refused() {
  local name=$1
  shift
  local said status
  said=$("$check" "$@" 2>&1) && status=0 || status=$?
  if [ "$status" -eq 0 ]; then
    fail "the check accepted $name"
  else
    pass "refused $name: $(grep -m1 '^FAIL: ' <<<"$said" | sed 's/^FAIL: //')"
  fi
}
refused "the probe at API 21" exe "$out/tarq-probe-x86" x86 21
host_probe=$MIVO_BUILD/x86_64/tools/tarq-probe/tarq-probe
if [ -x "$host_probe" ]; then
  refused "a glibc build of the probe" exe "$host_probe" x86_64 24
fi
# The version check refuses a probe that shows another version (the same
# binary, its version text changed in place).
sed "s/tarq-probe $version/tarq-probe 9.9.9/" "$out/tarq-probe-x86" >"$out/tarq-probe-x86-9.9.9"
refuses "the version check refuses a probe of another version" "not 'tarq-probe $version'" \
  "$version_check" "$out/tarq-probe-x86-9.9.9" "$version"
mkdir -p "$out/as-report"
cp "$out/tarq-probe-x86" "$out/as-report/libmivoquorvane-diag.so"
refused "the probe checked as the report" lib "$out/as-report/libmivoquorvane-diag.so" x86 24
stage_end
