#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# faults.sh loss NS PERCENT     random loss of PERCENT % of discovery traffic,
#                               both ways, at device namespace NS
# faults.sh drop-first NS N     drops the first N queries that reach NS, then
#                               lets every query through
# faults.sh delay K MS JITTER   delays the bridge link of device dev3-K by
#                               MS +- JITTER ms each way
# faults.sh undelay K           puts dev3-K's link straight on the bridge again
# faults.sh clear-loss NS       removes the loss rules of NS
#
# Runs inside the private test network (tests/netlab/netlab.sh) only. Loss
# uses nftables in the device's namespace; delay puts a wirefilter between
# the device's bridge port and the bridge, since this kernel has no netem.
set -euo pipefail
[ "${MIVO_LAB:-}" = 1 ] || { echo "faults.sh: run inside tests/netlab/netlab.sh" >&2; exit 2; }

nft_in() { ip netns exec "$1" nft -f -; }

case "${1:-}" in
  loss)
    nft_in "$2" <<NFT
table inet mivo_loss {
  chain in { type filter hook input priority 0; udp dport 3289 numgen random mod 100 < $3 drop; }
  chain out { type filter hook output priority 0; udp sport 3289 numgen random mod 100 < $3 drop; }
}
NFT
    ;;
  drop-first)
    # numgen inc counts the queries that reach the rule from 0.
    nft_in "$2" <<NFT
table inet mivo_loss {
  chain in { type filter hook input priority 0; udp dport 3289 numgen inc mod 1000000 < $3 drop; }
}
NFT
    ;;
  clear-loss)
    ip netns exec "$2" nft delete table inet mivo_loss
    ;;
  delay)
    k=$2 ms=$3 jitter=$4
    dir=/run/mivo-vde-$k
    mkdir -p "$dir"
    ip -n lan3 tuntap add dev "vda$k" mode tap
    ip -n lan3 tuntap add dev "vdb$k" mode tap
    ip -n lan3 link add "brd$k" type bridge
    ip -n lan3 link set "port$k" nomaster
    ip -n lan3 link set "port$k" master "brd$k"
    ip -n lan3 link set "vda$k" master "brd$k"
    ip -n lan3 link set "vdb$k" master br0
    for dev in "vda$k" "vdb$k" "brd$k"; do ip -n lan3 link set "$dev" up; done
    ip netns exec lan3 vde_switch --daemon --hub --tap "vda$k" --sock "$dir/switch" \
      </dev/null >"$dir/switch.log" 2>&1
    # A hang guard, not a bound: the switch's socket is there at once on an
    # idle machine, and a busy 2-core one may take far longer.
    for _ in $(seq 1 3000); do [ -S "$dir/switch/ctl" ] && break; sleep 0.02; done
    if [ ! -S "$dir/switch/ctl" ]; then
      echo "faults.sh: vde_switch made no socket in 60 s:" >&2
      cat "$dir/switch.log" >&2
      exit 1
    fi
    ip netns exec lan3 setsid -f sh -c \
      "sleep infinity | wirefilter -v $dir/switch:tap://vdb$k -d $ms+$jitter" \
      </dev/null >"$dir/wirefilter.log" 2>&1
    # The filter is in place once a datagram crosses it; give it a moment.
    sleep 0.3
    ;;
  undelay)
    k=$2 dir=/run/mivo-vde-$2
    pkill -f "wirefilter -v $dir/" || true
    pkill -f "vde_switch --daemon --hub --tap vda$k " || true
    ip -n lan3 link set "port$k" nomaster
    ip -n lan3 link set "port$k" master br0
    for dev in "vda$k" "vdb$k" "brd$k"; do ip -n lan3 link del "$dev" 2>/dev/null || true; done
    rm -rf "$dir"
    ;;
  *)
    sed -n '2,13p' "$0" >&2
    exit 2
    ;;
esac
