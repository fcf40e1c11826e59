#!/usr/bin/env bash
# Browser test of the desk streaming an X11 application: the desk runs our X test client (which
# draws the latency stamp and logs the events it receives) and, once the page has heard its
# silence, plays a tone into its sound server; the real agent and headless Chromium run beside it in a private network namespace, and
# x11_desk.js checks that the page sees, hears and drives the application.
# usage: x11_desk.sh <qvwebrtc> <qvdesk> <qvdesk_test_client> <web dir>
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
  command -v pacat >/dev/null || { echo "SKIP: pacat (pulseaudio-utils) is missing"; exit 77; }
  enter_netns "$agent" "$desk" "$client" "$web_dir"
fi

width=640
height=480
fps=30
port=9000
session="e2e-x11-$$"
dir=$(mktemp -d -t qv-e2e-x11.XXXXXX)
# 60 s of a 1 kHz tone at -6 dBFS, 48 kHz stereo s16le.
node -e '
const n = 48000 * 60, b = Buffer.alloc(n * 4);
for (let i = 0; i < n; ++i) {
  const v = Math.round(16384 * Math.sin(2 * Math.PI * 1000 * i / 48000));
  b.writeInt16LE(v, 4 * i); b.writeInt16LE(v, 4 * i + 2);
}
require("fs").writeFileSync(process.argv[1], b);' "$dir/tone.raw"
# The tone starts when x11_desk.js creates the file "play".
app="(while [ ! -e $dir/play ]; do sleep 0.05; done
  exec pacat --raw --format=s16le --rate=48000 --channels=2 $dir/tone.raw) &
exec $client --events $dir/events --fps $fps"
start_desk "$desk" "$session" $width $height $fps --app "$app"
start_agent "$agent" "$session" $fps $port "$web_dir"
trap end_session EXIT

status=0
node "$here/x11_desk.js" "http://198.18.0.1:$port" "$session" "$dir/events" "$width" "$height" \
  "$dir/play" || status=1
check_agent_alive
print_logs_on_failure
exit "$status"
