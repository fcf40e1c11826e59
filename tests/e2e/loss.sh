#!/usr/bin/env bash
# Browser test of the agent on a lossy link: the desk, the real agent and headless Chromium in a
# private network namespace whose nftables rules lose packets; loss.js checks that the picture
# recovers from a burst of total loss without a key frame and does not freeze at 1% loss.
# usage: loss.sh <qvwebrtc> <qvdesk> <web dir> <scenario: burst | random>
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
  PATH=$PATH:/usr/sbin:/sbin command -v nft >/dev/null ||
    { echo "SKIP: nft (Debian package nftables) is missing"; exit 77; }
  exec "$here/lib/netns.sh" bash "$0" "$agent" "$desk" "$web_dir" "$scenario" --inside
fi
export PATH=$PATH:/usr/sbin:/sbin

# The size and rate the loss figures of the agent are taken at.
width=1280
height=720
fps=30
port=9000
session="e2e-loss-$$"
dir=$(mktemp -d -t qv-e2e-loss.XXXXXX)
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
node "$here/loss.js" "http://198.18.0.1:$port" "$session" "$dir/agent.log" "$scenario" \
  "$width" "$height" || status=1
if ! kill -0 "$agent_pid" 2>/dev/null; then
  echo "FAIL: the agent ended during the test"
  status=1
fi
if ((status != 0)) || [[ -n ${QV_E2E_AGENT_LOG:-} ]]; then
  echo "--- agent log"; cat "$dir/agent.log"
  echo "--- agent console"; cat "$dir/agent.console"
  echo "--- desk log"; cat "$dir/desk.log"
fi
exit "$status"
