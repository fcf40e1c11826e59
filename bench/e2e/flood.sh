#!/usr/bin/env bash
# Control-message flood: headless Chromium sends pointer moves on its "control" data channel as
# fast as the channel takes them; the desk (e2e_flood_desk: the desk's own ring code, recording
# what it consumes) says how many the agent published into the input ring, how many it consumed,
# in which order and which ones the ring's drop-oldest rule dropped. Run twice: with the desk
# reading every 4 ms as qvdesk does, and with a desk that never reads (the agent's data-channel
# thread must go on at the same speed). Prints the page's send rate and the agent's resident
# memory, threads and descriptors before and after.
# usage: bench/e2e/flood.sh [build-dir] [messages, default 100000]
# (needs root for the network namespace, Chromium, and npm install in tests/e2e; the build dir
# defaults to build-bench and is configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
count=${2:-100000}

if [[ ${3:-} != --inside ]]; then
  build_targets --reconfigure "$build" qvwebrtc e2e_flood_desk
  enter_netns "$build" "$count"
fi

dir=$(mktemp -d -t qv-e2e-flood.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT

# flood <label> [--stall]
flood() {
  local session="bench-flood-$$-$1"
  "$build/bench/e2e/e2e_flood_desk" "$session" ${2:-} >"$dir/desk-$1.out" 2>&1 &
  local desk_pid=$!
  pids+=("$desk_pid")
  for _ in $(seq 100); do grep -qs '^ready' "$dir/desk-$1.out" && break; sleep 0.1; done
  # Without a session token the agent listens on loopback only, out of the page's reach.
  export QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  "$build/src/app/qvwebrtc" -session-id="$session" -session-token="$QV_AGENT_TOKEN" -shm-timeout=10 -fps=30 -http-port=9000 \
    -signaling=ws://127.0.0.1:1/ws/agent -stun-server= -web-dir="$src/web" \
    -log-file="$dir/agent-$1.log" >"$dir/agent-$1.console" 2>&1 &
  local agent_pid=$!
  pids+=("$agent_pid")
  node "$src/bench/e2e/flood.js" "http://198.18.0.1:9000" "$session" "$agent_pid" "$count" ||
    { echo "(run failed; the agent's and the desk's output in $dir)"; exit 1; }
  kill "$agent_pid" 2>/dev/null || true
  wait "$agent_pid" 2>/dev/null || true
  kill -TERM "$desk_pid"
  wait "$desk_pid" || true
  awk '/^published/ {
    printf "  desk: %d published into the ring, %d consumed, %d dropped by the ring (drop-oldest),", $2, $6, $4 - $6
    printf " %d left unread; %d out of order; numbers %d..%d, %d of them skipped\n", $2 - $4, $12, $8, $10, $14 }' \
    "$dir/desk-$1.out"
}

echo "flood of $count pointer moves on the control channel:"
echo "- the desk reads the input ring every 4 ms:"
flood read
echo "- the desk never reads the input ring:"
flood stall --stall
rm -rf "$dir"
