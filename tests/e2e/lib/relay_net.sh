# Sourced by the TURN tests and benchmarks, in a private network namespace of their own (the
# relay's): two more namespaces, the viewer's and the agent's, each linked to the relay's by a
# veth pair, and routed only through it:
#   viewer 198.18.1.2/24 <-> 198.18.1.1 relay 198.18.2.1 <-> 198.18.2.2/24 agent
# The relay's namespace forwards between them; with relay_only, nftables lets only the page's
# HTTP requests through, so media reaches the other side only through a TURN relay in the relay's
# namespace (whose own addresses both sides reach). Nothing leaves the relay's namespace. Needs
# root and nft.

viewer_address=198.18.1.2
agent_address=198.18.2.2
relay_address=198.18.2.1

# in_ns PID COMMAND...: runs COMMAND in the network namespace that process PID holds.
in_ns() {
  local pid=$1
  shift
  nsenter -t "$pid" -n "$@"
}

# new_ns: starts a process that holds a fresh network namespace and sets ns_pid, once the
# namespace exists.
new_ns() {
  unshare -n sleep infinity &
  ns_pid=$!
  local ours
  ours=$(readlink /proc/self/ns/net)
  while [[ $(readlink "/proc/$ns_pid/ns/net" 2>/dev/null || echo "$ours") == "$ours" ]]; do
    kill -0 "$ns_pid" || return 1
    sleep 0.01
  done
}

# link_ns PID NAME SUBNET: a veth pair from here (r-NAME, SUBNET.1) into the namespace of PID
# (NAME, SUBNET.2, default route via SUBNET.1).
link_ns() {
  local pid=$1 name=$2 subnet=$3
  ip link add "r-$name" type veth peer name "$name" netns "$pid"
  ip addr add "$subnet.1/24" dev "r-$name"
  ip link set "r-$name" up
  in_ns "$pid" ip link set lo up
  in_ns "$pid" ip addr add "$subnet.2/24" dev "$name"
  in_ns "$pid" ip link set "$name" up
  in_ns "$pid" ip route add default via "$subnet.1"
}

# make_relay_net: the two namespaces, their links and the forwarding between them, unfiltered;
# sets viewer_ns and agent_ns (the PIDs holding them). stop_relay_net ends them.
make_relay_net() {
  ip link set lo up
  new_ns
  viewer_ns=$ns_pid
  new_ns
  agent_ns=$ns_pid
  link_ns "$viewer_ns" viewer 198.18.1
  link_ns "$agent_ns" agent 198.18.2
  echo 1 >/proc/sys/net/ipv4/ip_forward
  nft add table inet qv_relay
  nft add chain inet qv_relay forward '{ type filter hook forward priority 0; }'
  nft add chain inet qv_relay input '{ type filter hook input priority 0; }'
}

# relay_only PORT: between the two sides only TCP to the agent's HTTP port PORT passes: no UDP,
# and no other TCP, since ICE over TCP would otherwise connect them directly.
relay_only() {
  nft add rule inet qv_relay forward meta l4proto udp drop
  nft add rule inet qv_relay forward ct state established,related accept
  nft add rule inet qv_relay forward ip daddr "$agent_address" tcp dport "$1" accept
  nft add rule inet qv_relay forward meta l4proto tcp drop
}

# block_udp: no UDP from either side reaches the relay's namespace either (its TURN and STUN
# port included): only TURN over TCP is left.
block_udp() {
  nft add rule inet qv_relay input iifname '{ "r-viewer", "r-agent" }' meta l4proto udp drop
}

stop_relay_net() {
  kill "$viewer_ns" "$agent_ns" 2>/dev/null || true
}

# start_turn DIR OPTION...: coturn in the foreground on the relay's address (port 3478, UDP and
# TCP), with the credential options given, its log in DIR/turn.log; returns once it accepts TCP
# connections, fails when it has not within 10 s. Sets turn_pid.
start_turn() {
  local dir=$1
  shift
  turnserver -n --no-cli --log-file=stdout --simple-log --realm=quorvex.test \
    --listening-ip="$relay_address" --relay-ip="$relay_address" --no-tls --no-dtls \
    --pidfile="$dir/turn.pid" --userdb="$dir/turndb" --verbose "$@" >"$dir/turn.log" 2>&1 &
  turn_pid=$!
  local _
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/$relay_address/3478") 2>/dev/null && return 0
    kill -0 "$turn_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: the TURN relay is not listening"
  cat "$dir/turn.log"
  return 1
}
