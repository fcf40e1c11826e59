#!/usr/bin/env bash
# The agent's picture on a link narrower than its rate, at 1280x720, 30 frames/s, with the busy
# desk (noise at the video profile's 3 Mbit/s): first a span without any limit (received rate,
# frame rate, connection), then for each cap a span of policing (nftables in the network
# namespace, see cap.js) and the time back to the full rate once it is lifted.
# usage: bench/e2e/cap.sh [build-dir [seconds per cap [cap in bit/s...]]]   (needs root for the
# network namespace, nftables, Chromium, and npm install in tests/e2e; the build dir defaults to
# build-bench and is configured if missing; 60 s per cap, caps of 2 and 1 Mbit/s by default).
# QV_BENCH_AGENT names another agent to measure against the same desk (an older build).
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
seconds=${2:-60}
caps=("${@:3}")
((${#caps[@]})) || caps=(2000000 1000000)
export PATH=$PATH:/usr/sbin:/sbin

if [[ ${caps[-1]} != --inside ]]; then
  command -v nft >/dev/null || { echo "nft is missing: apt-get install nftables"; exit 1; }
  build_targets "$build" qvwebrtc qvdesk
  enter_netns "$build" "$seconds" "${caps[@]}"
fi
unset 'caps[-1]'

width=1280
height=720
fps=30
port=9000
session="bench-cap-$$"
dir=$(mktemp -d -t qv-e2e-cap.XXXXXX)
start_desk "$build/tools/qvdesk/qvdesk" "$session" $width $height $fps --busy
start_agent "${QV_BENCH_AGENT:-$build/src/app/qvwebrtc}" "$session" $fps $port "$src/web"
if node "$src/bench/e2e/cap.js" "http://198.18.0.1:$port" "$session" $width $height "$seconds" \
  "${caps[@]}"; then
  rm -rf "$dir"
else
  echo "(run failed; agent and desk logs in $dir)"
fi
kill "$agent_pid" 2>/dev/null || true
stop_desk "$desk_pid"
