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
  enter_netns "$agent" "$desk" "$web_dir" "$scenario"
fi
export PATH=$PATH:/usr/sbin:/sbin

# The size and rate the loss figures of the agent are taken at.
width=1280
height=720
fps=30
port=9000
session="e2e-loss-$$"
dir=$(mktemp -d -t qv-e2e-loss.XXXXXX)
start_desk "$desk" "$session" $width $height $fps
start_agent "$agent" "$session" $fps $port "$web_dir"
trap end_session EXIT

status=0
node "$here/loss.js" "http://198.18.0.1:$port" "$session" "$dir/agent.log" "$scenario" \
  "$width" "$height" || status=1
check_agent_alive
print_logs_on_failure
exit "$status"
