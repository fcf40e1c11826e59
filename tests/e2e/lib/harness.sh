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
