# SPDX-License-Identifier: Apache-2.0
# Emulated devices for scripts that run inside tests/netlab/netlab.sh.
# Each device writes its lines to a file of its own, never to a pipe into a
# process being timed. Source it, then set LAB_DEVICE (tarq-device's path)
# and LAB_DEVICE_LOGS (a folder).
# shellcheck shell=bash

lab_device_pids=()

# lab_start_device NS ARG...: starts tarq-device in namespace NS with ARGs,
# and returns once it listens.
lab_start_device() {
  local ns=$1 log
  shift
  log=$LAB_DEVICE_LOGS/$ns.log
  : >"$log"
  ip netns exec "$ns" "$LAB_DEVICE" "$@" >"$log" 2>&1 &
  lab_device_pids+=($!)
  until grep -q '^listening' "$log"; do sleep 0.01; done
}

# lab_stop_devices: stops every device started so far.
lab_stop_devices() {
  [ ${#lab_device_pids[@]} -eq 0 ] || kill "${lab_device_pids[@]}" 2>/dev/null || true
  wait "${lab_device_pids[@]}" 2>/dev/null || true
  lab_device_pids=()
}
