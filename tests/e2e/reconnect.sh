#!/usr/bin/env bash
# Browser test of the page reconnecting by itself: the desk, the real agent and headless Chromium
# in a private network namespace whose nftables rules drop all UDP for 10 s; reconnect.js checks
# that the page starts a new session by itself and plays again once the block is lifted, without
# a reload. api: the page gets its sessions from the agent's HTTP API, and TCP is dropped too but
# for the agent's port; udp: the same with TCP left alone (ICE over TCP still works); signaling:
# through the signaling server, with the agent under the restart loop as deployed, and TCP
# dropped but for the agent's and the server's ports.
# usage: reconnect.sh <qvwebrtc> <qvdesk> <web dir> <scenario: api | udp | signaling>
#        [<qvsignal> <restart loop>]
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
desk=$2
web_dir=$3
scenario=$4
signal=${5:-}
loop=${6:-}

if [[ ${7:-} != --inside ]]; then
  require_browser_tools
  PATH=$PATH:/usr/sbin:/sbin command -v nft >/dev/null ||
    { echo "SKIP: nft (Debian package nftables) is missing"; exit 77; }
  enter_netns "$agent" "$desk" "$web_dir" "$scenario" "$signal" "$loop"
fi
export PATH=$PATH:/usr/sbin:/sbin

width=640
height=480
fps=30
port=9000
address=198.18.0.1
session="e2e-reconnect-$$"
dir=$(mktemp -d -t qv-e2e-reconnect.XXXXXX)
open_ports="$port,8443"
case $scenario in
  api | udp)
    [[ $scenario == udp ]] && open_ports=all
    start_desk "$desk" "$session" $width $height $fps
    start_agent "$agent" "$session" $fps $port "$web_dir"
    trap end_session EXIT
    url="http://$address:$port/?session_id=$session"
    ;;
  signaling)
    agent_id="desk-$$"
    start_signaling "$signal" $address 8443 "$agent_id"
    start_desk "$desk" "$session" $width $height $fps
    start_agent_loop "$loop" "$agent" "$session" "$agent_id" "wss://$address:8443/ws/agent" $fps \
      $port "$web_dir"
    trap end_arrangement EXIT
    # The page holds its viewer ticket, never the agent's credential: a static file needs no token.
    query=$(node -e 'console.log(new URLSearchParams({ signal: process.argv[1], agent: process.argv[2],
      ticket: process.argv[3], session_id: process.argv[4] }).toString())' \
      "wss://$address:8443" "$agent_id" "$ticket" "$session")
    url="http://$address:$port/static/index.html?$query"
    ;;
  *) echo "unknown scenario $scenario"; exit 1 ;;
esac

status=0
node "$here/reconnect.js" "$scenario" "$url" "$dir" $width $height "$open_ports" || status=1
if [[ $scenario != signaling ]]; then check_agent_alive; fi
print_logs_on_failure
exit "$status"
