#!/usr/bin/env bash
# The agent's picture on a lossy link, at 1280x720, 30 frames/s: the time the picture takes to
# move again after 500 ms of total loss, and the freezes and frame rate at 1%, 5% and 10% random
# loss of the media packets, beside the same without loss (see loss.js for how each is taken). nftables drops the packets
# inside the network namespace, so nothing on the host is touched.
# usage: bench/e2e/loss.sh [build-dir [seconds per loss level [bursts]]]   (needs root for the
# network namespace, nftables, Chromium, and npm install in tests/e2e; the build dir defaults to
# build-bench and is configured if missing; 60 s per level and 5 bursts by default)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
seconds=${2:-60}
bursts=${3:-5}
export PATH=$PATH:/usr/sbin:/sbin

if [[ ${4:-} != --inside ]]; then
  command -v nft >/dev/null || { echo "nft is missing: apt-get install nftables"; exit 1; }
  build_targets "$build" qvwebrtc qvdesk
  enter_netns "$build" "$seconds" "$bursts"
fi

width=1280
height=720
fps=30
session="bench-loss-$$"
dir=$(mktemp -d -t qv-e2e-loss.XXXXXX)
"$build/tools/qvdesk/qvdesk" --session-id="$session" --width=$width --height=$height --fps=$fps \
  >"$dir/desk.log" 2>&1 &
desk_pid=$!
# Without a session token the agent listens on loopback only, out of the page's reach.
export QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
"$build/src/app/qvwebrtc" -session-id="$session" -session-token="$QV_AGENT_TOKEN" -shm-timeout=10 -fps=$fps -http-port=9000 -signaling=ws://127.0.0.1:1/ws/agent \
  -stun-server= -web-dir="$src/web" -log-file="$dir/agent.log" \
  >"$dir/agent.console" 2>&1 &
agent_pid=$!
if node "$src/bench/e2e/loss.js" "http://198.18.0.1:9000" "$session" $width $height "$seconds" \
  "$bursts" 0 1 5 10; then
  rm -rf "$dir"
else
  echo "(run failed; agent and desk logs in $dir)"
fi
kill "$agent_pid" "$desk_pid" 2>/dev/null || true
wait "$agent_pid" "$desk_pid" 2>/dev/null || true
