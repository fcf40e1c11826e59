#!/usr/bin/env bash
# Session start: offer to answer and offer to first decoded frame (p50/p95 over the rounds), and
# the page's own gathering before its offer, for a direct path (no STUN server), a reachable STUN
# server, one that refuses (ICMP port unreachable), one whose packets vanish, TURN over UDP, a
# TURN relay whose packets vanish on a network that needs none, and TURN over TCP. The viewer and
# the agent sit in two network namespaces routed through a third (tests/e2e/lib/relay_net.sh),
# where coturn serves STUN and TURN; for the TURN cases the two sides reach each other only
# through it (TCP: no UDP at all, no direct TCP but the page's HTTP port).
# usage: bench/e2e/connect.sh [build-dir] [rounds] [cases]   (root, Chromium, npm install in
# tests/e2e; the build dir defaults to build-bench and is configured if missing; cases default to
# "direct stun stun-refused stun-unreachable turn-udp turn-unreachable turn-tcp")
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
rounds=${2:-20}
cases=${3:-direct stun stun-refused stun-unreachable turn-udp turn-unreachable turn-tcp}

if [[ ${4:-} != --inside ]]; then
  build_targets "$build" qvwebrtc qvdesk
  for name in $cases; do
    unshare -n bash "$0" "$build" "$rounds" "$name" --inside
  done
  exit 0
fi
export PATH=$PATH:/usr/sbin:/sbin
source "$src/tests/e2e/lib/relay_net.sh"
name=$cases
port=9000
session="bench-connect-$$"
dir=$(mktemp -d -t qv-bench-connect.XXXXXX)
password=$(head -c 12 /dev/urandom | base64)
turn_options=()
case $name in
  direct) make_relay_net; agent_stun="" ;;
  stun) make_relay_net; agent_stun="stun:$relay_address:3478" ;;
  stun-refused) make_relay_net; agent_stun="stun:$relay_address:3479" ;;  # ICMP port unreachable
  stun-unreachable)
    make_relay_net
    agent_stun="stun:$relay_address:3479"
    nft add rule inet qv_relay input udp dport 3479 drop
    ;;
  turn-udp)
    make_relay_net
    relay_only "$port"
    agent_stun="stun:$relay_address:3478"
    turn_options=(-turn-server="turn:$relay_address:3478?transport=udp" -turn-username=bench -turn-password="$password")
    ;;
  turn-unreachable)  # a relay whose packets vanish, on a network that needs none
    make_relay_net
    agent_stun=""
    nft add rule inet qv_relay input udp dport 3478 drop
    turn_options=(-turn-server="turn:$relay_address:3478?transport=udp" -turn-username=bench -turn-password="$password")
    ;;
  turn-tcp)
    make_relay_net
    relay_only "$port"
    block_udp
    agent_stun=""
    turn_options=(-turn-server="turn:$relay_address:3478?transport=tcp" -turn-username=bench -turn-password="$password")
    ;;
  *) echo "unknown case $name"; exit 1 ;;
esac
start_turn "$dir" --lt-cred-mech --user="bench:$password"
start_desk "$build/tools/qvdesk/qvdesk" "$session" 1280 720 30
agent_as=(nsenter -t "$agent_ns" -n)
start_agent "$build/src/app/qvwebrtc" "$session" 30 $port "$src/web" ${turn_options[@]+"${turn_options[@]}"}
trap 'kill -9 "$agent_pid" 2>/dev/null; kill "$turn_pid" 2>/dev/null; stop_desk "$desk_pid"; stop_relay_net; rm -rf "$dir"' EXIT
status=0
in_ns "$viewer_ns" node "$src/bench/e2e/connect.js" "http://$agent_address:$port" "$session" "$rounds" \
  "$name" || status=1
print_logs_on_failure
exit "$status"
