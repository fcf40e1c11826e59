#!/usr/bin/env bash
# Clipboard latency through the page, the agent and the X11 desk (see clipboard.js for what the
# figures hold): a paste in the picture until the application has the browser's text, and a copy
# in the application until the text is in the browser's clipboard, for 1 KiB and 100 KiB texts.
# The application is our X test client with a clipboard, at 640x480 on the desk's Xvfb.
# usage: bench/e2e/clipboard.sh [build-dir] [rounds per size, default 30]
# (needs root for the network namespace, Chromium, Xvfb, and npm install in tests/e2e; the build
# dir defaults to build-bench and is configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
rounds=${2:-30}

if [[ ${3:-} != --inside ]]; then
  build_targets --reconfigure "$build" qvwebrtc qvdesk qvdesk_test_client
  enter_netns "$build" "$rounds"
fi

session="bench-clip-$$"
dir=$(mktemp -d -t qv-e2e-clip.XXXXXX)
start_desk "$build/tools/qvdesk/qvdesk" "$session" 640 480 30 --mute \
  --app "exec $build/tests/qvdesk/qvdesk_test_client --events $dir/events --fps 0 --clipboard $dir/clip"
start_agent "$build/src/app/qvwebrtc" "$session" 30 9000 "$src/web"
trap 'kill "$agent_pid" 2>/dev/null || true; stop_desk "$desk_pid"' EXIT

if node "$src/bench/e2e/clipboard.js" "http://198.18.0.1:9000" "$session" "$dir" "$rounds"; then
  rm -rf "$dir"
else
  echo "(run failed; agent and desk logs in $dir)"
  exit 1
fi
