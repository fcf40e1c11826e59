#!/usr/bin/env bash
# Builds in Release, starts a desk and the agent for a fresh session id, and prints what to open.
# usage: bash scripts/run.sh                    the synthetic desk
#        bash scripts/run.sh --app ["COMMAND"]  an X11 application (default: xterm) on the desk's
#                                               own X and sound servers
# With an application, whoever reaches the page can drive a real program: the agent then requires
# a fresh session token, which the printed URL carries. Ctrl+C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."

app=""
if [[ ${1:-} == --app ]]; then
  app=${2:-xterm}
elif [[ -n ${1:-} ]]; then
  echo "usage: bash scripts/run.sh [--app [\"COMMAND\"]]" >&2
  exit 2
fi

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

session_id=$(cat /proc/sys/kernel/random/uuid)
port=${HTTP_PORT:-9000}
log_dir=$(mktemp -d)
desk_args=(--session-id="$session_id")
agent_args=(-session-id="$session_id" -http-port="$port" -fps=30 -web-dir=./web
  -log-file="$log_dir/agent.log")
url="http://127.0.0.1:$port/?session_id=$session_id"
if [[ -n $app ]]; then
  token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  desk_args+=(--app "$app")
  agent_args+=(-session-token="$token")
  url+="&token=$token"
fi

./build/tools/qvdesk/qvdesk "${desk_args[@]}" >"$log_dir/desk.log" 2>&1 &
desk_pid=$!
agent_pid=""
# The desk stops its application and servers itself on SIGTERM; it is waited for so that it can.
trap 'kill "$agent_pid" "$desk_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT INT TERM

./build/src/app/qvwebrtc "${agent_args[@]}" &
agent_pid=$!

echo "session id: $session_id"
[[ -n $app ]] && echo "application: $app"
echo "desk log:   $log_dir/desk.log"
echo "agent log:  $log_dir/agent.log"
echo "open:       $url"
sleep 3
grep -E 'Frame shared memory initialized|Input shared memory initialized|Video provider' "$log_dir/agent.log" || true
# Either ending ends the run: the application's end ends the desk.
wait -n "$agent_pid" "$desk_pid" || true
