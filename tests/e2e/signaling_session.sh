#!/usr/bin/env bash
# Browser test of the agent as deployed: the signaling server (TLS 1.3), the desk, and the agent
# under the restart loop, registered with the server; headless Chromium opens the viewer page
# in signaling mode, all inside a private network namespace. signaling_session.js checks that
# the picture arrives through the server, that the page's end button ends the agent (status 0),
# and that the page gets its picture again from the fresh agent that the loop starts. The server
# gives the page a STUN server and a TURN relay with a REST secret (neither runs: the page gathers
# host candidates and goes on), and the page's connections must carry them.
# usage: signaling_session.sh <qvwebrtc> <qvdesk> <qvsignal> <restart loop> <web dir>
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
desk=$2
signal=$3
loop=$4
web_dir=$5

if [[ ${6:-} != --inside ]]; then
  require_browser_tools
  enter_netns "$agent" "$desk" "$signal" "$loop" "$web_dir"
fi

width=640
height=480
fps=30
session="e2e-$$"
agent_id="desk-$$"
address=198.18.0.1
dir=$(mktemp -d -t qv-e2e-signaling.XXXXXX)
(umask 077 && echo "turn-rest-secret-$$" >"$dir/turn-secret")
start_signaling "$signal" $address 8443 "$agent_id" --stun-server="stun:$address:3478" \
  --turn-server="turn:$address:3478?transport=udp" --turn-secret-file="$dir/turn-secret"
start_desk "$desk" "$session" $width $height $fps
start_agent_loop "$loop" "$agent" "$session" "$agent_id" "wss://$address:8443/ws/agent" $fps 9000 \
  "$web_dir"
trap end_arrangement EXIT

status=0
node "$here/signaling_session.js" "http://$address:9000" "wss://$address:8443" "$agent_id" \
  "$token" "$ticket" "$session" "$dir" || status=1
print_logs_on_failure
exit "$status"
