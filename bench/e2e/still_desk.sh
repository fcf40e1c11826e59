#!/usr/bin/env bash
# What a still desk costs the agent: its CPU at 1920x1080, 30 frames/s, while Chromium watches an
# unchanging picture (qvdesk --still: one picture and nothing after it, which the agent's output
# repeats at its fixed rate), against the same agent on the desk's moving scene in this run.
# Goal: a still desk at most 0.05 of a core.
# usage: bench/e2e/still_desk.sh [build-dir] [seconds]   (needs root for the network namespace,
# Chromium, and npm install in tests/e2e; the build dir defaults to build-bench and is configured
# if missing; 30 s per scene by default)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
seconds=${2:-30}

if [[ ${3:-} != --inside ]]; then
  build_targets "$build" qvwebrtc qvdesk
  enter_netns "$build" "$seconds"
fi

# run_scene LABEL [still]; prints the scene's line and leaves its cores in $dir/cores.
run_scene() {
  local label=$1 still=${2:-} session="bench-still-$$" dir
  dir=$(mktemp -d -t qv-e2e-still.XXXXXX)
  "$build/tools/qvdesk/qvdesk" --session-id="$session" --width=1920 --height=1080 --fps=30 \
    ${still:+--still} >"$dir/desk.log" 2>&1 &
  local desk_pid=$!
  # Without a session token the agent listens on loopback only, out of the page's reach.
  export QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  "$build/src/app/qvwebrtc" -session-id="$session" -session-token="$QV_AGENT_TOKEN" -shm-timeout=10 -fps=30 -http-port=9000 \
    -signaling=ws://127.0.0.1:1/ws/agent -web-dir="$src/web" -log-file="$dir/agent.log" \
    >"$dir/agent.console" 2>&1 &
  local agent_pid=$!
  if node "$src/bench/e2e/still_desk.js" "http://198.18.0.1:9000" "$agent_pid" "$seconds" \
    "$label" >"$dir/out.txt"; then
    grep -v '^CORES' "$dir/out.txt"
    awk '/^CORES/ { print $NF }' "$dir/out.txt" >"$cores_file"
  else
    cat "$dir/out.txt"
    echo "(run failed; agent and desk logs in $dir)"
  fi
  echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
  kill "$agent_pid" "$desk_pid" 2>/dev/null || true
  wait "$agent_pid" "$desk_pid" 2>/dev/null || true
}

cores_file=$(mktemp)
run_scene "moving scene" && moving=$(cat "$cores_file")
run_scene "still desk" still && still=$(cat "$cores_file")
rm -f "$cores_file"
if [[ -n ${moving:-} && -n ${still:-} ]]; then
  awk -v m="$moving" -v s="$still" 'BEGIN {
    printf "still desk / moving scene: %.3f; still desk %s the goal of 0.05 of a core\n",
      s / m, (s <= 0.05 ? "meets" : "misses") }'
fi
