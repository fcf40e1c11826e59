#!/usr/bin/env bash
# Builds in Release, starts a desk and the agent for a fresh session id, and prints what to open.
# usage: bash scripts/run.sh [--app ["COMMAND"]] [--signaling]
#   --app ["COMMAND"]  an X11 application (default: xterm) on the desk's own X and sound servers
#                      instead of the synthetic desk; whoever reaches the page can then drive a
#                      real program, so the agent requires a fresh session token, which the
#                      printed URL carries
#   --signaling        the arrangement as deployed: the signaling server (plain WebSocket on
#                      loopback) with a fresh secret, the desk, and the agent registered with the
#                      server under the restart loop, which starts a fresh agent whenever one
#                      ends; the agent holds its credential, the printed URL a viewer ticket
# Ctrl+C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/run.sh [--app [\"COMMAND\"]] [--signaling]" >&2
  exit 2
}
app=""
signaling=false
while (($#)); do
  case $1 in
    --app)
      app=xterm
      if [[ -n ${2:-} && $2 != --* ]]; then app=$2; shift; fi
      ;;
    --signaling) signaling=true ;;
    *) usage ;;
  esac
  shift
done

bash scripts/install-deps.sh
# Sanitizers and warnings-as-errors are the test tree's; a build folder configured for
# development keeps them in its cache, so they are turned off here by name.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
  -DQV_SANITIZE=OFF -DQV_TSAN=OFF -DQV_FUZZ=OFF -DQV_WERROR=OFF
cmake --build build -j "$(nproc)"

session_id=$(cat /proc/sys/kernel/random/uuid)
port=${HTTP_PORT:-9000}
signal_port=${SIGNAL_PORT:-8443}
log_dir=$(mktemp -d)
agent_id="desk-${session_id:0:8}"
token=""
ticket=""
if [[ $signaling == true ]]; then
  # The server derives the agent's credential (its session token) and the page's ticket from
  # its secret; the page never sees the agent's credential.
  (umask 077 && head -c 24 /dev/urandom | base64 >"$log_dir/secret")
  token=$(./build/tools/qvsignal/qvsignal --secret-file="$log_dir/secret" \
    --issue-agent-credential="$agent_id")
  ticket=$(./build/tools/qvsignal/qvsignal --secret-file="$log_dir/secret" \
    --issue-ticket="$agent_id")
elif [[ -n $app ]]; then
  token=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
fi

desk_args=(--session-id="$session_id")
[[ -n $app ]] && desk_args+=(--app "$app")
# Without the signaling server the agent dials no public default either.
agent=(./build/src/app/qvwebrtc -session-id="$session_id" -http-port="$port" -fps=30
  -web-dir=./web -log-file="$log_dir/agent.log" -signaling=ws://127.0.0.1:1/ws/agent)
# From a file only this user can read, as the units pass it: on the command line every local user
# would read it in the process list.
if [[ -n $token ]]; then
  (umask 077 && printf '%s\n' "$token" >"$log_dir/session-token")
  agent+=(-session-token-file="$log_dir/session-token")
fi
url="http://127.0.0.1:$port/?session_id=$session_id"
[[ -n $token && $signaling == false ]] && url+="&token=$token"

pids=()
# The desk stops its application and servers itself on SIGTERM; it is waited for so that it can.
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT INT TERM

./build/tools/qvdesk/qvdesk "${desk_args[@]}" >"$log_dir/desk.log" 2>&1 &
pids+=($!)
if [[ $signaling == true ]]; then
  ./build/tools/qvsignal/qvsignal --listen="127.0.0.1:$signal_port" --secret-file="$log_dir/secret" \
    >"$log_dir/signal.log" 2>&1 &
  pids+=($!)
  # An agent that finds no server goes on without one, so it starts only once the server listens.
  for _ in $(seq 200); do
    grep -qs 'qvsignal listening on' "$log_dir/signal.log" && break
    sleep 0.05
  done
  bash packaging/restart-loop.sh -- "${agent[@]}" -agent-id="$agent_id" \
    -signaling="ws://127.0.0.1:$signal_port/ws/agent" 2>"$log_dir/loop.log" &
  pids+=($!)
  # The page holds its ticket, never the agent's credential (the agent's session token, which "/"
  # asks for): it is opened as a static file.
  url="http://127.0.0.1:$port/static/index.html?session_id=$session_id"
  url+="&signal=ws://127.0.0.1:$signal_port&agent=$agent_id&ticket=$ticket"
  echo "signal log: $log_dir/signal.log"
  echo "loop log:   $log_dir/loop.log (each end of an agent and its status)"
else
  "${agent[@]}" &
  pids+=($!)
fi

echo "session id: $session_id"
[[ -n $app ]] && echo "application: $app"
echo "desk log:   $log_dir/desk.log"
echo "agent log:  $log_dir/agent.log"
echo "open:       $url"
sleep 3
grep -E 'Frame shared memory initialized|Input shared memory initialized|Video provider' "$log_dir/agent.log" || true
# Either ending ends the run: the application's end ends the desk.
wait -n "${pids[@]}" || true
