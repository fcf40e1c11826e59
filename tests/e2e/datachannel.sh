#!/usr/bin/env bash
# Browser test of video over the data channel: the desk, a test agent that gives every session
# the named encoding profile (office: delta frames, custom: screen-share JPEGs) and headless
# Chromium, which opens the web UI, all inside a private network namespace; datachannel.js
# checks what the page shows.
# usage: datachannel.sh <datachannel_agent> <qvdesk> <web dir> <profile: office | custom>
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
# QV_E2E_AGENT_LOG=1 prints the agent's and the desk's output also on success.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
desk=$2
web_dir=$3
profile=$4

if [[ ${5:-} != --inside ]]; then
  require_browser_tools
  enter_netns "$agent" "$desk" "$web_dir" "$profile"
fi

# The desk starts at the size the page asks for, so that the picture's size does not hang on the
# resize handshake; its key frames at this size are larger than one chunk (204,800 bytes).
width=3840
height=2160
fps=10
port=9000
session="e2e-dc-$$"
dir=$(mktemp -d -t qv-e2e-dc.XXXXXX)
start_desk "$desk" "$session" $width $height $fps
"$agent" --session-id "$session" --profile "$profile" --web-dir "$web_dir" --port "$port" \
  --fps "$fps" >"$dir/agent.log" 2>&1 &
agent_pid=$!
trap end_session EXIT

status=0
node "$here/datachannel.js" "http://198.18.0.1:$port" "$session" "$profile" "$width" "$height" \
  "$agent_pid" "$dir/desk.log" || status=1
if [[ $profile == office ]]; then
  # The page ended the session with "terminate": a connection without a lost-connection callback
  # ends the agent with status 0 (datachannel.js waited for it to end).
  if kill -0 "$agent_pid" 2>/dev/null && [[ $(ps -o stat= -p "$agent_pid") != Z* ]]; then
    echo "FAIL: the agent still runs after the page's terminate"
    status=1
  elif ! wait "$agent_pid"; then
    echo "FAIL: the agent ended with an error after the page's terminate"
    status=1
  fi
else
  check_agent_alive
fi
print_logs_on_failure
exit "$status"
