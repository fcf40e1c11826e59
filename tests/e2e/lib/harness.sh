# Sourced by the browser tests and benchmarks.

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

# start_desk DESK SESSION WIDTH HEIGHT FPS: starts the desk with its output in $dir/desk.log and
# sets desk_pid. $dir is the test's scratch directory.
start_desk() {
  "$1" --session-id="$2" --width="$3" --height="$4" --fps="$5" >"$dir/desk.log" 2>&1 &
  desk_pid=$!
}

# start_agent AGENT SESSION FPS PORT WEB_DIR: starts the real agent as the browser tests run it,
# its log in $dir/agent.log and its console in $dir/agent.console, and sets agent_pid.
start_agent() {
  # A STUN server inside the namespace (nobody answers there) and a signaling port on loopback
  # where nobody listens, instead of the public defaults.
  "$1" -session-id="$2" -shm-timeout=10 -fps="$3" -http-port="$4" \
    -stun-server=stun:198.18.0.2:3478 -signaling=ws://127.0.0.1:1/ws/agent \
    -web-dir="$5" -log-file="$dir/agent.log" \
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
  for name in agent.log agent.console desk.log; do
    [[ -f $dir/$name ]] && { echo "--- $name"; cat "$dir/$name"; }
  done
  return 0
}
