#!/usr/bin/env bash
# Key press to key event: a key pressed in the agent's web UI (Playwright, headless Chromium) to
# the X test client's key-down line for it, on the X11 desk at 1280x720, 30 frames/s. Half the
# presses are plain letters, half characters with no key in the desk's keymap (typed on spare
# keys), so both of the desk's ways of typing text are measured; p50/p95/max of each.
# usage: bench/e2e/keys.sh [build-dir [presses, default 200]]   (needs root for the network
# namespace, Xvfb, Chromium, and npm install in tests/e2e; the build dir defaults to build-bench
# and is configured if missing)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
presses=${2:-200}

if [[ ${3:-} != --inside ]]; then
  build_targets "$build" qvwebrtc qvdesk qvdesk_test_client
  enter_netns "$build" "$presses"
fi

width=1280
height=720
fps=30
port=9000
session="bench-keys-$$"
dir=$(mktemp -d -t qv-e2e-keys.XXXXXX)
start_desk "$build/tools/qvdesk/qvdesk" "$session" $width $height $fps \
  --app "exec $build/tests/qvdesk/qvdesk_test_client --events $dir/events --fps 0"
start_agent "$build/src/app/qvwebrtc" "$session" $fps $port "$src/web"
trap end_session EXIT
status=0
node "$src/bench/e2e/keys.js" "http://198.18.0.1:$port" "$session" "$dir/events" "$presses" ||
  status=1
print_logs_on_failure
exit "$status"
