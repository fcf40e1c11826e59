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
start_desk "$desk" "$session" $width $height $fps
start_agent "$agent" "$session" $fps $port "$web_dir"
trap end_session EXIT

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
else
  check_agent_alive
fi
print_logs_on_failure
exit "$status"
