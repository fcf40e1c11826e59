#!/usr/bin/env bash
# The desk streaming an X11 application, at 1280x720, 30 frames/s: glass-to-glass latency through
# X11 capture (our test client draws the desk's stamp into its window; the agent's web UI in
# headless Chromium reads it from every presented frame), and what a still window costs: the
# CPU of the desk, its X server and its sound server while the client draws nothing.
# usage: bench/e2e/x11.sh [build-dir [latency runs [still seconds]]]   (needs root for the network
# namespace, Xvfb, PulseAudio, Chromium, and npm install in tests/e2e; the build dir defaults to
# build-bench and is configured if missing; 3 runs and 20 s by default)
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}
runs=${2:-3}
still_seconds=${3:-20}

if [[ ${4:-} != --inside ]]; then
  build_targets "$build" qvwebrtc qvdesk qvdesk_test_client encoders_h264_bench
  "$build/bench/encoders/encoders_h264_bench" >"$build/e2e-encode-only.txt"
  enter_netns "$build" "$runs" "$still_seconds"
fi

width=1280
height=720
fps=30
port=9000
client=$build/tests/qvdesk/qvdesk_test_client
dir=$(mktemp -d -t qv-e2e-x11.XXXXXX)
trap 'rm -rf "$dir"' EXIT
encode_only_ms=$(awk -v size="${width}x${height}" '$1 == size && /CPU ms\/frame/ { print $5 }' \
  "$build/e2e-encode-only.txt")

# CPU ticks (user + system) a process has used so far.
ticks() { awk '{ sub(/^.*\) /, ""); split($0, f, " "); print f[12] + f[13] }' "/proc/$1/stat"; }

# The share of a core each named process used over $still_seconds.
measure_still() {
  local label=$1 pids names before=() pid name i hz
  hz=$(getconf CLK_TCK)
  sleep 5  # start-up, the first picture, the window keeper's work
  pids=("$desk_pid") names=(qvdesk)
  for name in Xvfb pulseaudio; do
    for pid in $(pgrep -P "$desk_pid" -x "$name"); do pids+=("$pid"); names+=("$name"); done
  done
  for i in "${!pids[@]}"; do before[i]=$(ticks "${pids[i]}"); done
  sleep "$still_seconds"
  printf '%s:' "$label"
  for i in "${!pids[@]}"; do
    awk -v n="${names[i]}" -v d=$(($(ticks "${pids[i]}") - before[i])) -v hz="$hz" \
      -v s="$still_seconds" 'BEGIN { printf "  %s %.2f%%", n, 100 * d / hz / s }'
  done
  echo " of a core"
}

echo "glass-to-glass through X11 capture, ${width}x${height}@${fps} ($runs runs; load $(cut -d' ' -f1-3 /proc/loadavg)):"
for ((run = 1; run <= runs; ++run)); do
  session="bench-x11-$$-$run"
  start_desk "$build/tools/qvdesk/qvdesk" "$session" $width $height $fps \
    --app "exec $client --events /dev/null --fps $fps"
  start_agent "$build/src/app/qvwebrtc" "$session" $fps $port "$src/web"
  node "$src/bench/e2e/latency.js" "http://198.18.0.1:$port" "$agent_pid" "${width}x${height}" \
    "$encode_only_ms" $fps || echo "(run failed; logs in $dir)"
  kill "$agent_pid" 2>/dev/null || true
  wait "$agent_pid" 2>/dev/null || true
  stop_desk "$desk_pid"
done

echo
echo "still window (the client draws only when exposed), no viewer, over ${still_seconds} s:"
for mute in "" --mute; do
  start_desk "$build/tools/qvdesk/qvdesk" "bench-x11-still-$$" $width $height $fps $mute \
    --app "exec $client --events /dev/null --fps 0"
  measure_still "  ${mute:-with sound}"
  stop_desk "$desk_pid"
done
