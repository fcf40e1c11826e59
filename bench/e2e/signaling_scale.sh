#!/usr/bin/env bash
# Two signaling replicas sharing agents through a Redis on loopback, under 200 simulated agents
# (on replica A) and 200 viewers (half on A, half on B): the offers relayed per second, and the
# offer-to-answer time of a viewer on the agent's replica against one on the other (p50/p95 and
# their ratio), which is what the Redis round trip adds.
# usage: bench/e2e/signaling_scale.sh [build-dir] [pairs] [offers per viewer]   (the build dir
# defaults to build-bench and is configured if missing)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-bench}
pairs=${2:-200}
offers=${3:-50}

[[ -f $build/build.ninja ]] || cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target qvsignal e2e_signaling_load -j2

source "$src/tests/e2e/lib/harness.sh"
dir=$(mktemp -d -t qv-signaling-scale.XXXXXX)
pids=()
end_scale() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap end_scale EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

redis_port=$(free_port)
start_redis "$redis_port"
pids+=("$redis_pid")
# Every link comes from 127.0.0.1, and each viewer offers as fast as it is answered.
options=(--redis "127.0.0.1:$redis_port" --max-per-address 100000 --offers-per-minute 6000)
port_a=$(free_port)
start_replica a "$build/tools/qvsignal/qvsignal" "$port_a" "${options[@]}"
pids+=("$replica_pid")
port_b=$(free_port)
start_replica b "$build/tools/qvsignal/qvsignal" "$port_b" "${options[@]}"
pids+=("$replica_pid")
"$build/bench/e2e/e2e_signaling_load" "$dir/secret" "$port_a" "$port_b" "$pairs" "$offers"
