#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_lab.sh BUILD_DIR OUT_DIR CALLS REPEATS: every benchmark row, for each
# ABI, REPEATS times, each repeat in a process of its own. Runs inside the
# private test network (scripts/bench.sh starts it with 13 extra links and
# 200 bridge devices); the phone-shaped row makes namespaces of its own in it
# (bench/handset.sh). Devices write their lines to files, never to a pipe
# into a timed process. Appends "ABI REPEAT <bench output line>" to
# OUT_DIR/results.txt.
set -euo pipefail
[ "${MIVO_LAB:-}" = 1 ] || { echo "run_lab.sh: run inside tests/netlab/netlab.sh" >&2; exit 2; }
build=$1 out=$2 calls=$3 repeats=$4
results=$out/results.txt
logs=/run/mivo-bench
mkdir -p "$logs"
source "$(dirname "$0")/../tests/netlab/lab_devices.sh"
LAB_DEVICE=$build/x86_64/tools/tarq-device/tarq-device
LAB_DEVICE_LOGS=$logs

java_of() { local var=MIVO_JAVA_HOME_$1; echo "${!var}/bin/java"; }
vm() { # vm ABI HELPER ARG...: the VM bench with the plain or the reference helper,
  # in namespace MIVO_BENCH_NETNS when that is set
  local abi=$1 helper=$2 in_ns=()
  shift 2
  [ -z "${MIVO_BENCH_NETNS:-}" ] || in_ns=(ip netns exec "$MIVO_BENCH_NETNS")
  "${in_ns[@]}" "$(java_of "$abi")" -XX:+UseSerialGC -Dmivo.bench.interface="${MIVO_BENCH_INTERFACE:-pq1}" \
    -Djava.library.path="$build/jniLibs/$abi:$build/$abi/bench" \
    -cp "$build/$abi/bench/java-$helper" com.kavro.quorvane.bench.VmBench "$@"
}
record() { # record ABI REPEAT COMMAND...
  local abi=$1 repeat=$2
  shift 2
  "$@" | sed "s/^/$abi $repeat /" >>"$results"
}

say() { echo "  $*"; }

lab_start_device dev1 --mac 02:00:00:00:00:01 --id bench
for abi in x86_64 x86; do
  for r in $(seq 1 "$repeats"); do
    say "$abi repeat $r: native rows"
    record "$abi" "$r" "$build/$abi/bench/bench_native" c-export "$calls"
    for n in 1 4 16; do record "$abi" "$r" "$build/$abi/bench/bench_native" table "$n" "$calls"; done
    say "$abi repeat $r: VM rows"
    record "$abi" "$r" vm "$abi" plain entry plain "$calls"
    record "$abi" "$r" vm "$abi" plain pure "$calls"
  done
  record "$abi" 1 "$build/$abi/bench/bench_native" idle 3
  record "$abi" 1 "$build/$abi/bench/bench_native" checks
  record "$abi" 1 vm "$abi" plain stages 20000
done

reference_rows() { # reference_rows LABEL: the reference helper's row LABEL, every ABI and repeat
  local abi r
  for abi in x86_64 x86; do
    for r in $(seq 1 "$repeats"); do
      say "$abi repeat $r: the reference helper, $1"
      record "$abi" "$r" vm "$abi" reference entry "$1" "$calls"
    done
  done
}

# The reference helper offers every interface that reaches a LAN. For the
# one-interface rows every link but pq1 goes down meanwhile: first keeping
# its address (the helper asks each one whether it is up), then without one
# (the VM lists only interfaces that have an address).
links=$(ip -br link show | awk '{sub(/@.*/, "", $1); print $1}' | grep -E '^pq([2-9]|1[0-9])$')
for l in $links; do ip link set "$l" down; done
reference_rows reference-down
for l in $links; do ip addr flush dev "$l"; done
reference_rows reference
for l in $links; do
  ip addr add "198.18.${l#pq}.1/24" brd + dev "$l"
  ip link set "$l" up
done
lab_stop_devices

# A phone's 16 interfaces, the device on its Wi-Fi.
"$(dirname "$0")/handset.sh" up
lab_start_device hs-ap --mac 02:00:00:00:00:01 --id bench
MIVO_BENCH_NETNS=handset reference_rows reference-phone
lab_stop_devices
"$(dirname "$0")/handset.sh" down
until ip -br link show pq3 | grep -q ' UP '; do sleep 0.01; done
sleep 0.5

# A crowded bridge: N devices on pq3, the searched one answering last.
crowd_calls=$((calls / 3 > 50 ? calls / 3 : 50))
for n in 1 10 50 100 200; do
  say "crowd of $n"
  for k in $(seq 1 $((n - 1))); do
    lab_start_device "dev3-$k" --mac "02:00:00:00:$(printf '%02x:%02x' $((k / 256)) $((k % 256)))" \
      --id "other-$k"
  done
  lab_start_device "dev3-$n" --mac 02:00:00:00:ff:ff --id searched --delay-ms 2
  for abi in x86_64 x86; do
    for r in $(seq 1 "$repeats"); do
      MIVO_BENCH_INTERFACE=pq3 record "$abi" "$r" vm "$abi" plain crowd "$n" "$crowd_calls"
    done
  done
  lab_stop_devices
done
