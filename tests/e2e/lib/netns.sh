#!/usr/bin/env bash
# Runs "$@" inside a private network namespace made for it: lo up and a veth pair with both ends
# inside (v0 198.18.0.1/24 <-> v1 198.18.0.2/24) and a default route, because Chromium gathers
# no ICE candidates without one. The namespace has no link to the host's interfaces, so nothing
# sent in it leaves it. Needs root (unshare -n). Exits 77 when no namespace can be made.
set -euo pipefail
if ! unshare -n true 2>/dev/null; then
  echo "SKIP: cannot create a network namespace (needs root)"
  exit 77
fi
exec unshare -n bash -c '
set -e
ip link set lo up
# No IPv6 on the veth pair: its link-local addresses finish duplicate address detection a second
# or two after the link comes up, and Chromium takes that for a change of network and aborts the
# requests it has in flight (net::ERR_NETWORK_CHANGED), so a page loading then never ran.
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
ip link add v0 type veth peer name v1
ip addr add 198.18.0.1/24 dev v0
ip addr add 198.18.0.2/24 dev v1
ip link set v0 up
ip link set v1 up
ip route add default via 198.18.0.2 dev v0
exec "$@"' netns "$@"
