#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# netlab.sh COMMAND [ARG...]
#
# Runs COMMAND in a private test network and tears the network down when it
# ends, however it ends. Nothing can leave the network: it lives in fresh
# network, mount and PID namespaces, so when COMMAND's shell (their PID 1)
# exits, the kernel ends every process left in them and the namespaces go.
#
# COMMAND runs in the "phone" namespace, which has three links:
#   pq1 198.18.1.1/24  <-> namespace dev1,   eth0 198.18.1.2/24
#   pq2 198.18.2.1/24  <-> namespace dev2,   eth0 198.18.2.2/24
#   pq3 198.18.3.1/24  <-> a bridge (namespace lan3) with MIVO_LAB_BRIDGE_DEVICES
#                          devices, namespaces dev3-K, eth0 198.18.3.(10+K)/24
# With MIVO_LAB_EXTRA_LINKS=N, links pq4 .. pq(3+N) (198.18.K.1/24) lead to
# namespace sink, where nothing answers: for tables of many interfaces.
# With MIVO_LAB_SAME_SUBNET=1, two more links share one subnet, as Wi-Fi and
# an Ethernet adapter on one LAN do:
#   pa 198.18.10.1/24  <-> namespace devA,   eth0 198.18.10.11/24
#   pb 198.18.10.2/24  <-> namespace devB,   eth0 198.18.10.12/24
# Run a device with: ip netns exec dev1 tarq-device ...
#
# As root it needs nothing more; as another user it maps that user to root in
# a new user namespace, where the kernel allows it. Where neither works it
# says why and exits with 77, which the tests report as skipped.
set -euo pipefail

if [ -z "${MIVO_LAB_INSIDE:-}" ]; then
  flags=(--net --mount --pid --fork --mount-proc --propagation private)
  [ "$(id -u)" -eq 0 ] || flags+=(--map-root-user)
  if ! why=$(unshare "${flags[@]}" true 2>&1); then
    echo "netlab: cannot make private namespaces here: $why" >&2
    echo "netlab: run as root, or allow unprivileged user namespaces" >&2
    exit 77
  fi
  MIVO_LAB_INSIDE=1 exec unshare "${flags[@]}" "$BASH" "$0" "$@"
fi

bridge_devices=${MIVO_LAB_BRIDGE_DEVICES:-4}

# `ip netns` keeps its namespaces under /run/netns; this mount is private.
mount -t tmpfs netlab /run
mkdir -p /run/netns
ip link set lo up
# IPv4 only: no IPv6 chatter on the test links.
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true

link_device() { # link_device PHONE_IF NS ADDRESS/PREFIX
  ip netns add "$2"
  ip netns exec "$2" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
  ip link add "$1" type veth peer name eth0 netns "$2"
  ip -n "$2" link set lo up
  ip -n "$2" addr add "$3" brd + dev eth0
  ip -n "$2" link set eth0 up
}

link_device pq1 dev1 198.18.1.2/24
ip addr add 198.18.1.1/24 brd + dev pq1
ip link set pq1 up
link_device pq2 dev2 198.18.2.2/24
ip addr add 198.18.2.1/24 brd + dev pq2
ip link set pq2 up

ip netns add lan3
ip -n lan3 link add br0 type bridge
ip -n lan3 link set br0 up
ip link add pq3 type veth peer name up0 netns lan3
ip -n lan3 link set up0 master br0 up
ip addr add 198.18.3.1/24 brd + dev pq3
ip link set pq3 up
for k in $(seq 1 "$bridge_devices"); do
  ip netns add "dev3-$k"
  ip -n lan3 link add "port$k" type veth peer name eth0 netns "dev3-$k"
  ip -n lan3 link set "port$k" master br0 up
  ip -n "dev3-$k" link set lo up
  ip -n "dev3-$k" addr add "198.18.3.$((10 + k))/24" brd + dev eth0
  ip -n "dev3-$k" link set eth0 up
done

extra_links=${MIVO_LAB_EXTRA_LINKS:-0}
if [ "$extra_links" -gt 0 ]; then
  ip netns add sink
  for k in $(seq 4 $((3 + extra_links))); do
    ip link add "pq$k" type veth peer name "in$k" netns sink
    ip -n sink addr add "198.18.$k.2/24" brd + dev "in$k"
    ip -n sink link set "in$k" up
    ip addr add "198.18.$k.1/24" brd + dev "pq$k"
    ip link set "pq$k" up
  done
fi

same_subnet=${MIVO_LAB_SAME_SUBNET:-0}
links=$((3 + extra_links))
if [ "$same_subnet" = 1 ]; then
  link_device pa devA 198.18.10.11/24
  ip addr add 198.18.10.1/24 brd + dev pa
  link_device pb devB 198.18.10.12/24
  ip addr add 198.18.10.2/24 brd + dev pb
  # A reply to pb's address arrives on pb, while the route back to its
  # sender names pa: the reverse-path check must not drop it.
  sysctl -qw net.ipv4.conf.all.rp_filter=2 net.ipv4.conf.pa.rp_filter=2 \
    net.ipv4.conf.pb.rp_filter=2 2>/dev/null || true
  ip link set pa up
  ip link set pb up
  links=$((links + 2))
fi

# Traffic waits until every link of the phone is up: within a minute (a hang
# guard; on two busy cores it can take more than the usual moment), or the
# network is no use and the run fails here, saying so.
up=0
for _ in $(seq 1 1200); do
  up=$(ip -br link show up | grep -c '^p[qab][0-9]*@.* UP ' || true)
  [ "$up" -eq "$links" ] && break
  sleep 0.05
done
if [ "$up" -ne "$links" ]; then
  echo "netlab: $up of the phone's $links links came up" >&2
  ip -br link show >&2
  exit 1
fi

export MIVO_LAB=1 MIVO_LAB_BRIDGE_DEVICES=$bridge_devices MIVO_LAB_EXTRA_LINKS=$extra_links \
  MIVO_LAB_SAME_SUBNET=$same_subnet
"$@"
