#!/usr/bin/env bash
# End-to-end figures of the agent: glass-to-glass latency (the desk's stamp to the frame that
# headless Chromium presents, through the agent's own web UI) and the agent's CPU and memory
# while streaming, at 1280x720 and 1920x1080, 30 frames/s. The agent's CPU is set against the
# encode-only loop of bench/encoders at the same size (a ratio from this run). The agent runs with
# its frame trace on, so each run also prints where a frame's time goes, stage by stage.
# usage: bench/e2e/run.sh [build-dir]   (needs root for the network namespace, Chromium, and
# npm install in tests/e2e; the build dir defaults to build-bench and is configured if missing)
# SIZES (default "1280x720 1920x1080") and VARIANTS (default "all"; also no-playout-delay,
# no-jitter-target, neither: what the page and its offer leave out, see latency.js) choose runs.
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build=${1:-$src/build-bench}

if [[ ${2:-} != --inside ]]; then
  build_targets "$build" qvwebrtc qvdesk encoders_h264_bench
  echo "encode-only loop (bench/encoders):"
  "$build/bench/encoders/encoders_h264_bench" | tee "$build/e2e-encode-only.txt"
  echo
  enter_netns "$build"
fi

# CPU ms per frame of the encode-only loop at a size, from its report.
encode_only_ms() {
  awk -v size="$1" '$1 == size && /CPU ms\/frame/ { print $5 }' "$build/e2e-encode-only.txt"
}

run_size() {
  local width=$1 height=$2 variant=$3 fps=30 session="bench-$$-$1" dir
  dir=$(mktemp -d -t qv-e2e-bench.XXXXXX)
  "$build/tools/qvdesk/qvdesk" --session-id="$session" --width="$width" --height="$height" \
    --fps=$fps >"$dir/desk.log" 2>&1 &
  local desk_pid=$!
  # Without a session token the agent listens on loopback only, out of the page's reach.
  export QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  QV_FRAME_TRACE="$dir/frames.trace" "$build/src/app/qvwebrtc" -session-id="$session" -session-token="$QV_AGENT_TOKEN" -shm-timeout=10 -fps=$fps -http-port=9000 -signaling=ws://127.0.0.1:1/ws/agent \
    -web-dir="$src/web" -log-file="$dir/agent.log" >"$dir/agent.console" 2>&1 &
  local agent_pid=$!
  node "$src/bench/e2e/latency.js" "http://198.18.0.1:9000" "$agent_pid" "${width}x${height}" \
    "$(encode_only_ms "${width}x${height}")" $fps "$dir/frames.trace" "$variant" ||
    echo "(run failed; agent log in $dir)"
  kill "$agent_pid" "$desk_pid" 2>/dev/null || true
  wait "$agent_pid" "$desk_pid" 2>/dev/null || true
}

echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in ${SIZES:-1280x720 1920x1080}; do
  for variant in ${VARIANTS:-all}; do
    run_size "${size%x*}" "${size#*x}" "$variant"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
