#!/usr/bin/env bash
# Builds in Release, starts a desk and the agent for a fresh session id, and prints what to open.
# Ctrl+C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

session_id=$(cat /proc/sys/kernel/random/uuid)
port=${HTTP_PORT:-9000}
log_dir=$(mktemp -d)

./build/tools/qvdesk/qvdesk --session-id="$session_id" >"$log_dir/desk.log" 2>&1 &
desk_pid=$!
agent_pid=""
trap 'kill "$agent_pid" "$desk_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT INT TERM

./build/src/app/qvwebrtc -session-id="$session_id" -http-port="$port" -fps=30 \
  -web-dir=./web -log-file="$log_dir/agent.log" &
agent_pid=$!

echo "session id: $session_id"
echo "desk log:   $log_dir/desk.log"
echo "agent log:  $log_dir/agent.log"
echo "open:       http://127.0.0.1:$port/?session_id=$session_id"
sleep 3
grep -E 'Frame shared memory initialized|Input shared memory initialized|Video provider' "$log_dir/agent.log" || true
wait "$agent_pid"
