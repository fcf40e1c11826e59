#!/usr/bin/env bash
# Browser test of the WebRTC adapter: runs the adapter's test agent and headless Chromium in a
# private network namespace and lets webrtc_adapter.js check what passes between them.
# usage: webrtc_adapter.sh <agent executable> <scenario: stream | kill>
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
# For a closer look: QV_E2E_AGENT_LOG=1 prints the agent's log also on success, GST_DEBUG=qvwebrtc:5
# adds the adapter's state changes to it, QV_E2E_VERBOSE=1 prints the offer and the answer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
scenario=$2

if [[ ${3:-} != --inside ]]; then
  require_browser_tools
  enter_netns "$agent" "$scenario"
fi

port=8090
log=$(mktemp -t qv-e2e-agent.XXXXXX)
"$agent" --port "$port" --deadline 150 >"$log" 2>&1 &
agent_pid=$!
trap 'kill -9 "$agent_pid" 2>/dev/null || true; rm -f "$log"' EXIT

status=0
node "$here/webrtc_adapter.js" "http://127.0.0.1:$port" "$scenario" || status=1
# The script asked the agent to quit: it must close its session and end cleanly.
for _ in $(seq 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$agent_pid" 2>/dev/null; then
  echo "FAIL: the agent did not end within 10 s of being asked to quit"
  status=1
elif ! wait "$agent_pid"; then
  echo "FAIL: the agent ended with an error"
  status=1
fi
if ((status != 0)) || [[ -n ${QV_E2E_AGENT_LOG:-} ]]; then echo "--- agent log"; cat "$log"; fi
exit "$status"
