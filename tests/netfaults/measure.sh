#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# measure.sh BUILD_DIR CALLS OUT: the network-fault measurements, run inside
# the private test network with 200 bridge devices (scripts/netfaults.sh
# starts it). Writes a Markdown report to OUT.
set -euo pipefail
[ "${MIVO_LAB:-}" = 1 ] || { echo "measure.sh: run inside tests/netlab/netlab.sh" >&2; exit 2; }
build=$1 calls=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
device_bin=$build/tools/tarq-device/tarq-device
driver=$build/tests/netfaults/discover_driver
logs=/run/mivo-measure
mkdir -p "$logs"
source "$here/../netlab/lab_devices.sh"
LAB_DEVICE=$device_bin
LAB_DEVICE_LOGS=$logs

rcvbuf_errors() { awk '/^Udp:/ && $2 ~ /^[0-9]+$/ {print $6}' /proc/net/snmp; }

# summarize: reads driver lines; prints "found N/M, median X, p90 Y, max Z,
# by round a/b/c, wrong W".
summarize() {
  sort -k4 -n | awk '
    { n++ }
    $3 == "found" { f++; t[f] = $4; if ($4 < 160) r1++; else if ($4 < 480) r2++; else r3++ }
    / wrong-mac/ { w++ }
    END {
      if (f == 0) { printf "found 0/%d", n; exit }
      m = t[int((f + 1) / 2)]; p = t[int(f * 0.9 + 0.999)]; if (p == "") p = t[f]
      printf "found %d/%d (%.0f %%), median %.1f ms, p90 %.1f ms, max %.1f ms, rounds %d/%d/%d, wrong MAC %d",
        f, n, 100 * f / n, m, p, t[f], r1, r2, r3, w
    }'
}

{
  echo "Measured by \`scripts/netfaults.sh $calls\` on $(date -u +%Y-%m-%d), $(nproc) cores,"
  echo "kernel $(uname -r), x86_64 build, $calls calls a row. Time-to-found is from the"
  echo "start of the call; \"rounds a/b/c\" counts the calls found in the first"
  echo "(< 160 ms), second (< 480 ms) and third round."
  echo
  echo "### Loss"
  echo
  echo "Random loss of p in both directions at the device (nftables), timeout 1000 ms,"
  echo "one device on its own link. Expected found rate: 1 − (1 − (1 − p)²)³."
  echo
  echo "| p | expected found | measured |"
  echo "|---|---|---|"
  for p in 30 60; do
    lab_start_device dev1 --mac 02:00:00:00:00:11 --id lossy
    "$here/faults.sh" loss dev1 "$p"
    line=$("$driver" --if pq1,198.18.1.1,198.18.1.255 --id lossy --timeout 1000 \
      --calls "$calls" --mac 02:00:00:00:00:11 | summarize)
    "$here/faults.sh" clear-loss dev1
    lab_stop_devices
    expected=$(awk -v p="$p" 'BEGIN { q = 1 - (1 - p / 100) ^ 2; printf "%.1f %%", 100 * (1 - q ^ 3) }')
    echo "| $p % | $expected | $line |"
  done
  echo
  echo "### Delay"
  echo
  echo "The device's bridge link delayed by 80 ± 40 ms each way (vde wirefilter), so a"
  echo "round trip takes 80 to 240 ms and straddles the end of the first round (160 ms)."
  echo "A reply is accepted in whichever round it arrives."
  echo
  lab_start_device dev3-1 --mac 02:00:00:00:00:31 --id delayed
  "$here/faults.sh" delay 1 80 40
  # The first call also pays for the delayed address resolution.
  "$driver" --if pq3,198.18.3.1,198.18.3.255 --id delayed --timeout 1500 --calls 1 >/dev/null
  line=$("$driver" --if pq3,198.18.3.1,198.18.3.255 --id delayed --timeout 1500 \
    --calls "$calls" --mac 02:00:00:00:00:31 | summarize)
  lab_stop_devices
  "$here/faults.sh" undelay 1
  echo "- 80 ± 40 ms each way: $line"
  echo
  echo "### A crowded LAN"
  echo
  echo "N devices on one bridge, each in its own namespace with its own identifier,"
  echo "all answering every query; the searched one is the last of them, answering at"
  echo "once or after 50 ms. \`RcvbufErrors\` is the phone's count of datagrams dropped"
  echo "for a full receive buffer during the row."
  echo
  echo "| devices | searched answers after | result | RcvbufErrors |"
  echo "|---|---|---|---|"
  for n in 1 10 50 100 200; do
    for delay in 0 50; do
      for k in $(seq 1 $((n - 1))); do
        lab_start_device "dev3-$k" --mac "02:00:00:00:$(printf '%02x:%02x' $((k / 256)) $((k % 256)))" \
          --id "other-$k"
      done
      lab_start_device "dev3-$n" --mac 02:00:00:00:ff:ff --id searched --delay-ms "$delay"
      before=$(rcvbuf_errors)
      line=$("$driver" --if pq3,198.18.3.1,198.18.3.255 --id searched --timeout 1000 \
        --calls "$calls" --mac 02:00:00:00:ff:ff | summarize)
      after=$(rcvbuf_errors)
      lab_stop_devices
      echo "| $n | $delay ms | $line | $((after - before)) |"
    done
  done
} >"$out"
