# Sourced by the browser tests and benchmarks.

# The clone's top folder, where the benchmarks find the sources, the web UI and their build.
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# build_targets [--reconfigure] BUILD TARGET...: configures BUILD as a Ninja Release build when it
# is none yet and builds TARGET... there. --reconfigure configures an existing BUILD again, so
# that one made before a target was added finds it.
build_targets() {
  local reconfigure=
  [[ $1 == --reconfigure ]] && { reconfigure=1; shift; }
  local build=$1
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  elif [[ -n $reconfigure ]]; then
    cmake -S "$src" -B "$build" >/dev/null
  fi
  cmake --build "$build" --target "${@:2}" -j2
}

# enter_netns ARG...: runs this script again with ARG... and a last --inside in a private network
# namespace (netns.sh, which exits 77 when it cannot make one); the script tells by --inside that
# it is there.
enter_netns() {
  exec "$src/tests/e2e/lib/netns.sh" bash "$0" "$@" --inside
}

# require_browser_tools: exits 77 (skipped) unless Debian's Chromium and the test's npm packages
# are there.
require_browser_tools() {
  [[ -x /usr/bin/chromium ]] || { echo "SKIP: /usr/bin/chromium is missing"; exit 77; }
  [[ -d $(dirname "${BASH_SOURCE[0]}")/../node_modules/playwright-core ]] ||
    { echo "SKIP: run npm install in tests/e2e first"; exit 77; }
}

# stop_desk PID: asks the desk (a child of this shell) to stop with SIGTERM and waits for it, so
# that it removes its shared-memory sections; a desk that has not stopped within 5 s is killed.
stop_desk() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  # Its own output goes nowhere, so that a runner reading ours does not wait for it.
  (sleep 5 && kill -9 "$pid") >/dev/null 2>&1 &
  local watchdog=$!
  wait "$pid" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
}

# start_desk DESK SESSION WIDTH HEIGHT FPS [OPTION...]: starts the desk (with any further options)
# with its output in $dir/desk.log and sets desk_pid. $dir is the test's scratch directory. A
# desk_as array, when set, is the command that runs the desk as another user (setpriv ...).
start_desk() {
  ${desk_as[@]+"${desk_as[@]}"} "$1" --session-id="$2" --width="$3" --height="$4" --fps="$5" \
    "${@:6}" >"$dir/desk.log" 2>&1 &
  desk_pid=$!
}

# start_agent AGENT SESSION FPS PORT WEB_DIR [OPTION...]: starts the real agent as the browser
# tests run it (with any further options), its log in $dir/agent.log and its console in
# $dir/agent.console, and sets agent_pid. An agent_as array, when set, is the command that runs
# the agent as another user.
# The agent gets a fresh session token, exported as QV_AGENT_TOKEN for the pages the tests open:
# without one it would listen on loopback only, out of the browser's reach at 198.18.0.1. An
# agent_stun variable, when set, gives it a STUN server.
start_agent() {
  QV_AGENT_TOKEN=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  export QV_AGENT_TOKEN
  # No STUN server ("-stun-server=") and a signaling port on loopback where nobody listens,
  # instead of the public defaults. The page takes the agent's STUN server too: one that never
  # answers would hold every page's gathering for its 5 s, and the agent's for 2 s.
  ${agent_as[@]+"${agent_as[@]}"} "$1" -session-id="$2" -shm-timeout=10 -fps="$3" \
    -http-port="$4" -stun-server="${agent_stun:-}" \
    -signaling=ws://127.0.0.1:1/ws/agent \
    -session-token="$QV_AGENT_TOKEN" -web-dir="$5" -log-file="$dir/agent.log" "${@:6}" \
    >"$dir/agent.console" 2>&1 &
  agent_pid=$!
}

# end_session: the EXIT trap of a test that started a desk and an agent. The desk stops on its own
# terms so that it removes its sections; the agent has nothing to tidy.
end_session() {
  kill -9 "$agent_pid" 2>/dev/null || true
  stop_desk "$desk_pid"
  rm -rf "$dir"
}

# check_agent_alive: sets status=1 when the agent ended during the test.
check_agent_alive() {
  if ! kill -0 "$agent_pid" 2>/dev/null; then
    echo "FAIL: the agent ended during the test"
    status=1
  fi
}

# print_logs_on_failure: the logs in $dir, when the test failed or QV_E2E_AGENT_LOG is set.
print_logs_on_failure() {
  ((status != 0)) || [[ -n ${QV_E2E_AGENT_LOG:-} ]] || return 0
  local name
  for name in agent.log agent.console desk.log signal.log loop.log; do
    [[ -f $dir/$name ]] && { echo "--- $name"; cat "$dir/$name"; }
  done
  return 0
}

# start_signaling QVSIGNAL ADDRESS PORT AGENT_ID [OPTION...]: a TLS 1.3 signaling server on ADDRESS:PORT
# with a certificate for ADDRESS made here ($dir/cert.pem, which the agents trust through
# SSL_CERT_FILE) and a fresh secret in $dir/secret; its log in $dir/signal.log. Sets $token to
# the credential of agent AGENT_ID (what start_agent_loop gives the agent) and $ticket to a viewer
# ticket for it. Returns once the server listens, since an agent that finds no server goes on
# without one; fails when it has not within 10 s. Further options go to the server. Sets
# signal_pid.
start_signaling() {
  (umask 077 && head -c 24 /dev/urandom | base64 >"$dir/secret")
  token=$("$1" --secret-file="$dir/secret" --issue-agent-credential="$4")
  ticket=$("$1" --secret-file="$dir/secret" --issue-ticket="$4" --ttl=3600)
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj "/CN=$2" -addext "subjectAltName=IP:$2" -addext "basicConstraints=critical,CA:TRUE" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
  "$1" --listen="$2:$3" --cert="$dir/cert.pem" --key="$dir/key.pem" --secret-file="$dir/secret" \
    "${@:5}" >"$dir/signal.log" 2>&1 &
  signal_pid=$!
  wait_for_log "$dir/signal.log" 'qvsignal listening on' "$signal_pid" && return 0
  kill -9 "$signal_pid" 2>/dev/null
  return 1
}

# start_agent_loop LOOP AGENT SESSION AGENT_ID SIGNALING_URL FPS PORT WEB_DIR: the agent as
# deployed: registered with the signaling server and restarted by the restart loop whenever it
# ends. Every agent appends to $dir/agent.log; the loop reports each end in $dir/loop.log.
# Sets loop_pid.
start_agent_loop() {
  SSL_CERT_FILE="$dir/cert.pem" "$1" --delay 1 -- "$2" -session-id="$3" -agent-id="$4" \
    -signaling="$5" -session-token="$token" -shm-timeout=10 -fps="$6" -http-port="$7" \
    -stun-server=stun:198.18.0.2:3478 -web-dir="$8" -log-file="$dir/agent.log" \
    >"$dir/agent.console" 2>"$dir/loop.log" &
  loop_pid=$!
}

# end_arrangement: the EXIT trap of a test that started the signaling arrangement.
end_arrangement() {
  kill -TERM "$loop_pid" 2>/dev/null && wait "$loop_pid" 2>/dev/null
  kill -TERM "$signal_pid" 2>/dev/null && wait "$signal_pid" 2>/dev/null
  stop_desk "$desk_pid"
  rm -rf "$dir"
}

# wait_for_log FILE TEXT PID: returns once FILE holds TEXT; fails when PID ended or after 10 s.
wait_for_log() {
  local _
  for _ in $(seq 200); do
    grep -qsF "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: no \"$2\" in $1"
  cat "$1"
  return 1
}

# start_redis PORT: a Redis of the test's own on 127.0.0.1:PORT that keeps nothing on disk, its
# log in $dir/redis.log. Sets redis_pid.
start_redis() {
  redis-server --port "$1" --bind 127.0.0.1 --save '' --appendonly no --dir "$dir" \
    >"$dir/redis.log" 2>&1 &
  redis_pid=$!
  wait_for_log "$dir/redis.log" "Ready to accept connections" "$redis_pid"
}

# start_replica NAME QVSIGNAL PORT [OPTION...]: a plain WebSocket signaling server on
# 127.0.0.1:PORT with the secret in $dir/secret (made when missing), its log in $dir/NAME.log;
# with --redis among the options, returns once it has connected to Redis. Sets replica_pid.
start_replica() {
  [[ -f $dir/secret ]] || (umask 077 && head -c 24 /dev/urandom | base64 >"$dir/secret")
  "$2" --listen="127.0.0.1:$3" --secret-file="$dir/secret" "${@:4}" >"$dir/$1.log" 2>&1 &
  replica_pid=$!
  local ready='qvsignal listening on'
  [[ " ${*:4} " == *" --redis"* ]] && ready='redis: connected to'
  wait_for_log "$dir/$1.log" "$ready" "$replica_pid"
}
