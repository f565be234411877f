#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library's main job, end to end: builds both ABIs, makes a private test
# network with an emulated device, and has an app's QrCodeController find
# that device from the 32-bit JVM (the first target's bitness) and from the
# 64-bit JVM. Then the field kit: tarq-probe looks at the same network, where
# a second device sends malformed replies. The network is gone when the demo
# ends. It builds only what it runs (in build/demo): no tests, sanitizer
# build, fuzzers or benchmarks. MIVO_DEMO_BUILD=DIR runs it on a tree
# already built there instead.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [ -n "${MIVO_DEMO_BUILD:-}" ]; then
  # A tree built already (the docs' sample of this output runs it so).
  MIVO_BUILD=$MIVO_DEMO_BUILD
else
  MIVO_BUILD=$MIVO_BUILD/demo
  mivo_ensure_deps
  say "building x86 and x86_64 (libraries, Java classes, emulator, probe)"
  mivo_build_all -DMIVO_BUILD_TESTS=OFF -DMIVO_SANITIZED_BUILD=OFF >/dev/null
fi
for abi in x86 x86_64; do
  echo "  $abi: $MIVO_BUILD/jniLibs/$abi/libmivoquorvane.so"
done

export MIVO_DEMO_CLASSES=$MIVO_BUILD/x86_64/java/classes
export MIVO_DEMO_TOOLS=$MIVO_BUILD/x86_64/tools
export MIVO_DEMO_LIBS=$MIVO_BUILD/jniLibs
export MIVO_JAVA_HOME_x86 MIVO_JAVA_HOME_x86_64
say "private network: a phone with three links, a device on one of them"
MIVO_LAB_BRIDGE_DEVICES=1 "$MIVO_ROOT/tests/netlab/netlab.sh" bash -c '
  set -euo pipefail
  device=$MIVO_DEMO_TOOLS/tarq-device/tarq-device
  # started PID LOG: waits until the device PID says it listens; a device
  # that exits first ends the demo with its log.
  started() {
    until grep -q listening "$2" 2>/dev/null; do
      kill -0 "$1" 2>/dev/null || { echo "the device did not start:" >&2; cat "$2" >&2; exit 1; }
      sleep 0.05
    done
  }
  ip netns exec dev2 "$device" --mac 02:00:00:00:00:01 --id demo-pairing-id \
    --lifetime-ms 60000 > /run/device.log &
  started $! /run/device.log
  echo "  device 02:00:00:00:00:01 \"demo-pairing-id\" at 198.18.2.2"
  status=0
  for abi in x86 x86_64; do
    home_var=MIVO_JAVA_HOME_$abi
    "${!home_var}/bin/java" -Xcheck:jni -Djava.library.path="$MIVO_DEMO_LIBS/$abi" \
      -cp "$MIVO_DEMO_CLASSES" com.kavro.quorvane.TarqDemo demo-pairing-id 2000 || status=1
  done
  "$MIVO_JAVA_HOME_x86_64/bin/java" -Djava.library.path="$MIVO_DEMO_LIBS/x86_64" \
    -cp "$MIVO_DEMO_CLASSES" com.kavro.quorvane.TarqDemo someone-else 600 || true
  echo "  queries the device saw: $(grep -c "^query" /run/device.log)"

  echo "==> tarq-probe, with a second device at 198.18.1.2 that sends malformed replies"
  ip netns exec dev1 "$device" --mac 02:00:00:00:00:02 --id other-device \
    --before byte10,len85 --lifetime-ms 60000 > /run/rude.log &
  started $! /run/rude.log
  "$MIVO_DEMO_TOOLS/tarq-probe/tarq-probe" --id demo-pairing-id --rounds 1 --timeout 300 \
    | sed "s/^/  /" || status=1
  exit $status
'
