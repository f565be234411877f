#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# handset.sh up|down: a namespace "handset" shaped like a phone's, for the
# reference helper's phone row. Runs inside tests/netlab/netlab.sh. Its 16
# interfaces all carry an IPv4 address, so that the VM lists every one:
#   lo
#   wlan0          198.18.1.1/24   up    <-> namespace hs-ap, eth0 198.18.1.2/24
#   rmnet_data0-5  /32 with a peer up    <-> namespace hs-cell (cellular data)
#   wlan1          198.18.52.1/24  down  (a hotspot that is off)
#   clat4, tun0, p2p0, rmnet_ipa0, bt-pan, rndis0, ncm0: up, a /32 each
# Only wlan0 reaches a LAN. Its addresses are pq1's, so the benchmark's floor
# for link 1 runs unchanged in this namespace; run a device in hs-ap.
set -euo pipefail
[ "${MIVO_LAB:-}" = 1 ] || { echo "handset.sh: run inside tests/netlab/netlab.sh" >&2; exit 2; }

in_handset() { ip -n handset "$@"; }

# veth NAME PEER_NS: a link of the handset whose other end is eth-NAME in PEER_NS.
veth() {
  in_handset link add "$1" type veth peer name "e-$1" netns "$2"
  ip -n "$2" link set "e-$1" up
}

up() {
  local ns
  for ns in handset hs-ap hs-cell; do
    ip netns add "$ns"
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
      net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
    ip -n "$ns" link set lo up
  done

  veth wlan0 hs-ap
  ip -n hs-ap addr add 198.18.1.2/24 brd + dev e-wlan0
  in_handset addr add 198.18.1.1/24 brd + dev wlan0
  in_handset link set wlan0 up

  local k
  for k in 0 1 2 3 4 5; do
    veth "rmnet_data$k" hs-cell
    in_handset addr add "198.18.50.$((k + 1))" peer "198.18.51.$((k + 1))" dev "rmnet_data$k"
    in_handset link set "rmnet_data$k" up
  done

  veth wlan1 hs-ap
  in_handset addr add 198.18.52.1/24 brd + dev wlan1

  local name
  k=1
  for name in clat4 tun0 p2p0 rmnet_ipa0 bt-pan rndis0 ncm0; do
    veth "$name" hs-cell
    in_handset addr add "198.18.53.$k/32" dev "$name"
    in_handset link set "$name" up
    k=$((k + 1))
  done

  # Traffic waits until wlan0 is up at both ends.
  for _ in $(seq 1 100); do
    in_handset -br link show wlan0 | grep -q ' UP ' && break
    sleep 0.05
  done
  [ "$(in_handset -br link show | wc -l)" -eq 16 ] || { echo "handset.sh: not 16 interfaces" >&2; exit 1; }
}

down() {
  local ns
  for ns in handset hs-ap hs-cell; do ip netns del "$ns" 2>/dev/null || true; done
}

"$1"
