#!/usr/bin/env bash
# Builds in Release, starts a desk and the agent for a fresh session id, and prints what to open.
# With --signaling: the arrangement as deployed instead, on this machine: the signaling server
# (plain WebSocket on loopback), the desk, and the agent registered with the server under the
# restart loop, which starts a fresh agent whenever one ends (the page's end button ends it).
# Ctrl+C stops everything.
# usage: scripts/run.sh [--signaling]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-api}
[[ $mode == api || $mode == --signaling ]] || { echo "usage: scripts/run.sh [--signaling]" >&2; exit 2; }

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

session_id=$(cat /proc/sys/kernel/random/uuid)
port=${HTTP_PORT:-9000}
signal_port=${SIGNAL_PORT:-8443}
log_dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT INT TERM

./build/tools/qvdesk/qvdesk --session-id="$session_id" >"$log_dir/desk.log" 2>&1 &
pids+=($!)
agent=(./build/src/app/qvwebrtc -session-id="$session_id" -http-port="$port" -fps=30
  -web-dir=./web -log-file="$log_dir/agent.log")
url="http://127.0.0.1:$port/?session_id=$session_id"

if [[ $mode == --signaling ]]; then
  agent_id="desk-${session_id:0:8}"
  token=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  (umask 077 && printf '%s\n' "$token" >"$log_dir/token")
  ./build/tools/qvsignal/qvsignal --listen="127.0.0.1:$signal_port" --token-file="$log_dir/token" \
    >"$log_dir/signal.log" 2>&1 &
  pids+=($!)
  bash packaging/restart-loop.sh -- "${agent[@]}" -agent-id="$agent_id" \
    -signaling="ws://127.0.0.1:$signal_port/ws/agent" -session-token="$token" 2>"$log_dir/loop.log" &
  pids+=($!)
  url+="&signal=ws://127.0.0.1:$signal_port&agent=$agent_id&token=$token"
  echo "signal log: $log_dir/signal.log"
  echo "loop log:   $log_dir/loop.log (each end of an agent and its status)"
else
  "${agent[@]}" &
  pids+=($!)
fi

echo "session id: $session_id"
echo "desk log:   $log_dir/desk.log"
echo "agent log:  $log_dir/agent.log"
echo "open:       $url"
sleep 3
grep -E 'Frame shared memory initialized|Input shared memory initialized|Video provider' "$log_dir/agent.log" || true
wait "${pids[-1]}"
