#!/usr/bin/env bash
# Session start through the signaling server against the agent's HTTP API, and the restart gap:
# the time from the page's offer to its first decoded frame along both paths (medians and their
# ratio), and the time from an agent's exit (the page's end button) until the fresh agent that
# the restart loop starts has answered the page's new offer, and until its first frame.
# usage: bench/e2e/signaling.sh [build-dir] [rounds]   (needs root for the network namespace,
# Chromium, and npm install in tests/e2e; the build dir defaults to build-bench and is
# configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
rounds=${2:-8}

if [[ ${3:-} != --inside ]]; then
  build_targets "$build" qvwebrtc qvdesk qvsignal
  enter_netns "$build" "$rounds"
fi

address=198.18.0.1
session="bench-$$"
agent_id="bench-$$"
dir=$(mktemp -d -t qv-e2e-signaling-bench.XXXXXX)
start_signaling "$build/tools/qvsignal/qvsignal" $address 8443 "$agent_id"
start_desk "$build/tools/qvdesk/qvdesk" "$session" 1280 720 30
start_agent_loop "$src/packaging/restart-loop.sh" "$build/src/app/qvwebrtc" "$session" "$agent_id" \
  "wss://$address:8443/ws/agent" 30 9000 "$src/web"
trap end_arrangement EXIT
status=0
node "$src/bench/e2e/signaling.js" "http://$address:9000" "wss://$address:8443" "$agent_id" \
  "$token" "$ticket" "$session" "$rounds" || status=1
print_logs_on_failure
exit "$status"
