#!/usr/bin/env bash
# Runs a command in a private network namespace of its own, for a second test
# run on the same machine: the test domain controller and the test servers
# listen on fixed loopback ports, which one namespace gives to one run. Inside:
# loopback, and one interface with an address and a default route, as a host
# has (the daemons' network checks and host-address look-ups need one).
#   scripts/netns.sh scripts/test.sh
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
exec unshare --net --mount --propagation private -- bash -c '
  set -e
  ip link set lo up
  ip link add eth0 type veth peer name eth1
  ip addr add 192.0.2.10/24 dev eth0
  ip link set eth0 up
  ip link set eth1 up
  ip route add default via 192.0.2.1
  exec "$@"' netns "$@"
