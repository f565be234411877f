# SPDX-License-Identifier: Apache-2.0
# Emulated devices for scripts that run inside tests/netlab/netlab.sh.
# Each device writes its lines to a file of its own, never to a pipe into a
# process being timed. Source it, then set LAB_DEVICE (tarq-device's path)
# and LAB_DEVICE_LOGS (a folder).
# shellcheck shell=bash

lab_device_pids=()

# lab_start_device NS ARG...: starts tarq-device in namespace NS with ARGs,
# and returns once it listens. A device that exits first, or that neither
# listens nor exits within LAB_DEVICE_START_S seconds (60 by default: a
# hang guard, not a time limit), is given up on: its log is shown and the
# call fails.
lab_start_device() {
  local ns=$1 log pid deadline
  shift
  log=$LAB_DEVICE_LOGS/$ns.log
  : >"$log"
  ip netns exec "$ns" "$LAB_DEVICE" "$@" >"$log" 2>&1 &
  pid=$!
  lab_device_pids+=("$pid")
  deadline=$((SECONDS + ${LAB_DEVICE_START_S:-60}))
  until grep -q '^listening' "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      # It may have listened just before it exited.
      grep -q '^listening' "$log" && return 0
      echo "lab_start_device: the device in $ns did not start ($*); its log:" >&2
      sed 's/^/  /' "$log" >&2
      return 1
    fi
    sleep 0.01
  done
}

# lab_stop_devices: stops every device started so far.
lab_stop_devices() {
  [ ${#lab_device_pids[@]} -eq 0 ] || kill "${lab_device_pids[@]}" 2>/dev/null || true
  wait "${lab_device_pids[@]}" 2>/dev/null || true
  lab_device_pids=()
}
