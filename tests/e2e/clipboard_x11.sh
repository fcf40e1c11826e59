#!/usr/bin/env bash
# Browser test of the clipboard, both ways, through the real page, the agent and the X11 desk:
# the desk runs our X test client as an application with a clipboard (F8 copies a file's text,
# Control+V pastes into FILE.pasted); the agent and headless Chromium run beside it in a private
# network namespace, and clipboard_x11.js copies and pastes on either side.
# usage: clipboard_x11.sh <qvwebrtc> <qvdesk> <qvdesk_test_client> <web dir>
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
desk=$2
client=$3
web_dir=$4

if [[ ${5:-} != --inside ]]; then
  require_browser_tools
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is missing"; exit 77; }
  enter_netns "$agent" "$desk" "$client" "$web_dir"
fi

width=640
height=480
fps=30
port=9000
session="e2e-clip-$$"
dir=$(mktemp -d -t qv-e2e-clip.XXXXXX)
start_desk "$desk" "$session" $width $height $fps --mute \
  --app "exec $client --events $dir/events --fps 0 --clipboard $dir/clip"
start_agent "$agent" "$session" $fps $port "$web_dir"
trap end_session EXIT

status=0
node "$here/clipboard_x11.js" "http://198.18.0.1:$port" "$session" "$dir" "$width" "$height" ||
  status=1
check_agent_alive
print_logs_on_failure
exit "$status"
