#!/usr/bin/env bash
# Input latency of the agent: a control command sent by the page on its "control" data channel
# to the event in the desk's input ring, for pointer moves and for key presses and releases (see
# input_latency.js for what the figure holds). Desk, agent and headless Chromium run as in run.sh,
# at 1280x720, 30 frames/s; a probe watches the input ring read-only.
# usage: bench/e2e/input_latency.sh [build-dir] [commands per kind, default 400]
# (needs root for the network namespace, Chromium, and npm install in tests/e2e; the build dir
# defaults to build-bench and is configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
count=${2:-400}

if [[ ${3:-} != --inside ]]; then
  # Configured again when it exists, so that a build dir made before the probe was added finds it.
  build_targets --reconfigure "$build" qvwebrtc qvdesk e2e_input_probe
  enter_netns "$build" "$count"
fi

session="bench-input-$$"
dir=$(mktemp -d -t qv-e2e-input.XXXXXX)
"$build/tools/qvdesk/qvdesk" --session-id="$session" --width=1280 --height=720 --fps=30 \
  >"$dir/desk.log" 2>&1 &
desk_pid=$!
# No STUN server ("-stun-server=") instead of the public defaults.
# Without a session token the agent listens on loopback only, out of the page's reach.
export QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
"$build/src/app/qvwebrtc" -session-id="$session" -session-token="$QV_AGENT_TOKEN" -shm-timeout=10 -fps=30 -http-port=9000 -signaling=ws://127.0.0.1:1/ws/agent \
  -stun-server= -web-dir="$src/web" -log-file="$dir/agent.log" \
  >"$dir/agent.console" 2>&1 &
agent_pid=$!
trap 'kill "$agent_pid" "$desk_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT

if node "$src/bench/e2e/input_latency.js" "http://198.18.0.1:9000" "$session" \
  "$build/bench/e2e/e2e_input_probe" "$count"; then
  rm -rf "$dir"
else
  echo "(run failed; agent and desk logs in $dir)"
  exit 1
fi
