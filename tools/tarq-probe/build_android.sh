#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# build_android.sh OUTDIR
#
# Builds the phone's tools through the NDK path, for the four Android ABIs:
#   OUTDIR/tarq-probe-<abi>                  the probe, for adb shell (API 24:
#                                            it lists interfaces with
#                                            getifaddrs, which bionic has from
#                                            Android 7.0)
#   OUTDIR/<abi>/libmivoquorvane-diag.so     the in-app report (API 21, as the
#                                            library)
# Each is configured as Gradle configures the library (mivo_ndk_configure),
# with MIVO_ANDROID_TOOLS on; the probe's build sets its own API level.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
ndk=$(mivo_ndk_root)
for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  probe_dir=$MIVO_BUILD/android-tools/$abi-api24
  diag_dir=$MIVO_BUILD/android-tools/$abi
  mivo_ndk_configure "$ndk" "$abi" "$probe_dir" "$probe_dir/lib" -DMIVO_ANDROID_TOOLS=ON \
    -DCMAKE_SYSTEM_VERSION=24 -DANDROID_PLATFORM=android-24 >/dev/null
  cmake --build "$probe_dir" --target tarq-probe -j 4 >/dev/null
  cp "$probe_dir/tools/tarq-probe/tarq-probe" "$out/tarq-probe-$abi"
  mivo_ndk_configure "$ndk" "$abi" "$diag_dir" "$diag_dir/lib" -DMIVO_ANDROID_TOOLS=ON >/dev/null
  cmake --build "$diag_dir" --target mivoquorvane-diag -j 4 >/dev/null
  mkdir -p "$out/$abi"
  cp "$diag_dir/lib/libmivoquorvane-diag.so" "$out/$abi/"
  echo "built $abi: tarq-probe-$abi, $abi/libmivoquorvane-diag.so"
done
