#!/usr/bin/env bash
# Soak: one desk (the moving synthetic scene) and one agent stream for a long while (30 minutes
# by default) while browser sessions come and go every 10 s (a fresh page opens a session, then
# the previous page closes, so the agent always has a current session and never ends). Prints
# the agent's resident memory, threads and file descriptors each minute and the slope of each
# from the third minute on.
# usage: bench/e2e/soak.sh [build-dir] [minutes, default 30]
# (needs root for the network namespace, Chromium, and npm install in tests/e2e; the build dir
# defaults to build-bench and is configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
minutes=${2:-30}

if [[ ${3:-} != --inside ]]; then
  build_targets --reconfigure "$build" qvwebrtc qvdesk
  enter_netns "$build" "$minutes"
fi

session="bench-soak-$$"
dir=$(mktemp -d -t qv-e2e-soak.XXXXXX)
"$build/tools/qvdesk/qvdesk" --session-id="$session" --width=1280 --height=720 --fps=30 \
  >"$dir/desk.log" 2>&1 &
desk_pid=$!
# Without a session token the agent listens on loopback only, out of the page's reach.
export QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
"$build/src/app/qvwebrtc" -session-id="$session" -session-token="$QV_AGENT_TOKEN" -shm-timeout=10 -fps=30 -http-port=9000 \
  -signaling=ws://127.0.0.1:1/ws/agent -stun-server= -web-dir="$src/web" \
  -log-file="$dir/agent.log" >"$dir/agent.console" 2>&1 &
agent_pid=$!
# The desk last, and waited for, so that it removes its sections.
trap 'kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true;
  kill "$desk_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT

if node "$src/bench/e2e/soak.js" "http://198.18.0.1:9000" "$session" "$agent_pid" "$minutes"; then
  rm -rf "$dir"
else
  echo "(run failed; agent and desk logs in $dir)"
  exit 1
fi
