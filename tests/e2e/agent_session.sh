#!/usr/bin/env bash
# Browser test of the whole agent: the desk, the real agent and headless Chromium, which opens
# the agent's own web UI, all inside a private network namespace; agent_session.js checks what
# the browser receives and what the agent logs.
# usage: agent_session.sh <qvwebrtc> <qvdesk> <web dir> <scenario: stream | kill | sessions | control>
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
desk=$2
web_dir=$3
scenario=$4

if [[ ${5:-} != --inside ]]; then
  require_browser_tools
  exec "$here/lib/netns.sh" bash "$0" "$agent" "$desk" "$web_dir" "$scenario" --inside
fi

width=640
height=480
fps=30
port=9000
session="e2e-$$"
dir=$(mktemp -d -t qv-e2e-session.XXXXXX)
"$desk" --session-id="$session" --width=$width --height=$height --fps=$fps >"$dir/desk.log" 2>&1 &
desk_pid=$!
# A STUN server inside the namespace (nobody answers there) instead of the public defaults.
"$agent" -session-id="$session" -shm-timeout=10 -fps=$fps -http-port=$port \
  -stun-server=stun:198.18.0.2:3478 -web-dir="$web_dir" -log-file="$dir/agent.log" \
  >"$dir/agent.console" 2>&1 &
agent_pid=$!
# The desk stops on its own terms so that it removes its sections; the agent has nothing to tidy.
trap 'kill -9 "$agent_pid" 2>/dev/null || true; stop_desk "$desk_pid"; rm -rf "$dir"' EXIT

status=0
node "$here/agent_session.js" "http://198.18.0.1:$port" "$session" "$dir/agent.log" "$scenario" \
  "$width" "$height" "$fps" "$agent_pid" || status=1
if [[ $scenario == control ]]; then
  # "terminate" without a lost-connection callback ends the agent with status 0.
  agent_status=0
  wait "$agent_pid" || agent_status=$?
  if ((agent_status != 0)); then
    echo "FAIL: the agent ended with status $agent_status, not 0"
    status=1
  fi
elif ! kill -0 "$agent_pid" 2>/dev/null; then
  echo "FAIL: the agent ended during the test"
  status=1
fi
if ((status != 0)) || [[ -n ${QV_E2E_AGENT_LOG:-} ]]; then
  echo "--- agent log"; cat "$dir/agent.log"
  echo "--- agent console"; cat "$dir/agent.console"
  echo "--- desk log"; cat "$dir/desk.log"
fi
exit "$status"
