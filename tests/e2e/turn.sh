#!/usr/bin/env bash
# Browser test of sessions through a TURN relay: coturn, the desk, the real agent and headless
# Chromium, the viewer and the agent in two network namespaces that reach each other only through
# the relay (lib/relay_net.sh); turn.js checks the picture, the control channel and the path.
# usage: turn.sh <qvwebrtc> <qvdesk> <web dir>
#        <scenario: udp-static | udp-secret | relay-page | wrong-credentials | tcp>
#   udp-static:  TURN over UDP with a user and a password (read from a file; it holds characters
#                that a URI must escape);
#   udp-secret:  TURN over UDP with time-limited credentials from a secret shared with coturn;
#   relay-page:  as udp-secret, the page restricted to relayed candidates (?relay=1);
#   wrong-credentials: the agent holds a password the relay refuses: the agent's log and the page
#                say so, and neither hangs;
#   tcp:         no UDP at all and no direct TCP but the page's HTTP port: TURN over TCP.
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
  export PATH=$PATH:/usr/sbin:/sbin
  command -v nft >/dev/null || { echo "SKIP: nft (Debian package nftables) is missing"; exit 77; }
  command -v turnserver >/dev/null || { echo "SKIP: turnserver (Debian package coturn) is missing"; exit 77; }
  unshare -n true 2>/dev/null || { echo "SKIP: cannot create a network namespace (needs root)"; exit 77; }
  exec unshare -n bash "$0" "$agent" "$desk" "$web_dir" "$scenario" --inside
fi
export PATH=$PATH:/usr/sbin:/sbin
source "$here/lib/relay_net.sh"

width=640
height=480
fps=30
port=9000
session="e2e-turn-$$"
dir=$(mktemp -d -t qv-e2e-turn.XXXXXX)
make_relay_net
relay_only "$port"
trap 'stop_relay_net; rm -rf "$dir"' EXIT

# A password with what a URI must escape (':' '@' '/' '%' '+' '='), and a secret.
password='p@ss:w/rd%2B+='
secret=$(head -c 24 /dev/urandom | base64)
(umask 077 && printf '%s\n' "$password" >"$dir/turn-password" && printf '%s\n' "$secret" >"$dir/turn-secret")
relay_url="turn:$relay_address:3478?transport=udp"
agent_stun="stun:$relay_address:3478"  # coturn answers STUN too
page_query=""
case $scenario in
  udp-static)
    start_turn "$dir" --lt-cred-mech --user="quorvex:$password"
    turn_options=(-turn-server="$relay_url" -turn-username=quorvex -turn-password-file="$dir/turn-password")
    ;;
  udp-secret | relay-page)
    start_turn "$dir" --use-auth-secret --static-auth-secret="$secret"
    turn_options=(-turn-server="$relay_url" -turn-secret-file="$dir/turn-secret")
    [[ $scenario == relay-page ]] && page_query="relay=1"
    ;;
  wrong-credentials)
    start_turn "$dir" --lt-cred-mech --user="quorvex:$password"
    turn_options=(-turn-server="$relay_url" -turn-username=quorvex -turn-password=not-the-password)
    ;;
  tcp)
    block_udp
    start_turn "$dir" --use-auth-secret --static-auth-secret="$secret"
    turn_options=(-turn-server="turn:$relay_address:3478?transport=tcp" -turn-secret-file="$dir/turn-secret")
    agent_stun=""  # no UDP reaches it
    ;;
  *) echo "unknown scenario $scenario"; exit 1 ;;
esac

start_desk "$desk" "$session" $width $height $fps
agent_as=(nsenter -t "$agent_ns" -n)
start_agent "$agent" "$session" $fps $port "$web_dir" "${turn_options[@]}"
trap 'kill -9 "$agent_pid" 2>/dev/null; kill "$turn_pid" 2>/dev/null; stop_desk "$desk_pid"; stop_relay_net; rm -rf "$dir"' EXIT

status=0
in_ns "$viewer_ns" node "$here/turn.js" "http://$agent_address:$port" "$session" "$dir" "$scenario" \
  "$page_query" "$width" "$height" "$relay_address" || status=1
for secret_text in "$password" "$secret"; do
  if grep -qsF -- "$secret_text" "$dir/agent.log" "$dir/agent.console"; then
    echo "FAIL: a TURN password or secret reached the agent's log"
    status=1
  fi
done
check_agent_alive
if ((status != 0)) || [[ -n ${QV_E2E_AGENT_LOG:-} ]]; then
  echo "--- turn.log (last lines)"
  tail -n 40 "$dir/turn.log"
fi
print_logs_on_failure
exit "$status"
