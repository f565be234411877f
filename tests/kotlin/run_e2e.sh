#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_e2e.sh TARQ_DEVICE JAVA LIBRARY_DIR CLASSPATH: inside the private test
# network (tests/netlab/netlab.sh), starts one device in namespace dev1 and
# runs the Kotlin end-to-end program against it in the VM of JAVA, with
# -Xcheck:jni. Fails on any JNI check warning.
set -euo pipefail
device=$1 java=$2 libdir=$3 classpath=$4
id=kotlin-pairing-id mac=02:00:00:00:00:2a
log=$(mktemp)
ip netns exec dev1 "$device" --mac "$mac" --id "$id" --lifetime-ms 60000 >"$log" 2>&1 &
# Queries go out only once the device says it listens; one that exits
# first, or neither listens nor exits within a minute (a hang guard), is
# given up on.
device_pid=$!
for _ in $(seq 1 1200); do
  grep -q '^listening' "$log" && break
  kill -0 "$device_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q '^listening' "$log" || { echo "the device did not start:"; cat "$log"; exit 1; }
out=$("$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" \
  com.kavro.quorvane.KotlinEndToEndKt "$id" "$mac" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
if grep -qE 'WARNING in native method|FATAL ERROR in native method|JNI local refs' <<<"$out"; then
  echo "the JNI checks warned"
  exit 1
fi
