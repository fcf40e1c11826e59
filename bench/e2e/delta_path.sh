#!/usr/bin/env bash
# The delta path end to end: glass-to-glass latency of the desk's pictures sent as delta frames
# over the data channel and painted on the page's canvas, and the bandwidth that takes, at
# 1280x720, 30 frames/s (see delta_path.js for what the figures hold). The agent always streams
# H.264 over the video track, so the data-channel test agent (tests/rtc/e2e), made of the agent's
# own parts, serves the session with the delta ("office") profile, which sends at most 5 pictures
# a second.
# usage: bench/e2e/delta_path.sh [build-dir]   (needs root for the network namespace, Chromium,
# and npm install in tests/e2e; the build dir defaults to build-bench and is configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}

if [[ ${2:-} != --inside ]]; then
  build_targets "$build" rtc_datachannel_agent qvdesk
  enter_netns "$build"
fi

width=1280
height=720
fps=30
# run_scene LABEL [still]
run_scene() {
  local label=$1 still=${2:-} session="bench-delta-$$" dir
  dir=$(mktemp -d -t qv-e2e-delta.XXXXXX)
  "$build/tools/qvdesk/qvdesk" --session-id="$session" --width=$width --height=$height \
    --fps=$fps ${still:+--still} >"$dir/desk.log" 2>&1 &
  local desk_pid=$!
  "$build/tests/e2e/rtc_datachannel_agent" --session-id "$session" --profile office \
    --web-dir "$src/web" --port 9000 --fps $fps >"$dir/agent.log" 2>&1 &
  local agent_pid=$!
  if node "$src/bench/e2e/delta_path.js" "http://198.18.0.1:9000" "$session" $width $height \
    "$label" $still; then
    rm -rf "$dir"
  else
    echo "(run failed; agent and desk logs in $dir)"
  fi
  kill "$agent_pid" "$desk_pid" 2>/dev/null || true
  wait "$agent_pid" "$desk_pid" 2>/dev/null || true
}

run_scene "moving scene"
run_scene "still desk" still
