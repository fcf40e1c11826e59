#!/usr/bin/env bash
# Side by side with the browser remote desktop most people would set up instead: our desk and
# agent against Xvfb + x11vnc + websockify + noVNC (all from Debian), each showing the same xterm
# at 1280x720 to the same headless Chromium, in one network namespace, in interleaved rounds
# (ours, noVNC, ours, noVNC, ...). Each round measures, the same way for both (see novnc.js):
# key press to the first changed picture in the page, the servers' CPU and the bytes to the page
# on an idle screen and while text scrolls, and the time to SSIM 0.98 against the X server's own
# pixels after the last change. The summary prints each figure for both and as ours / noVNC.
# usage: bench/peer/novnc.sh [build-dir [rounds [presses]]]   (root: it installs x11vnc,
# websockify and novnc with apt-get when they are missing and makes a network namespace; needs
# npm install in tests/e2e; the build dir defaults to build-bench and is configured as a Release
# build if missing; 2 rounds of each system and 120 key presses a round by default)
# SYSTEMS (default "ours novnc") picks the systems, e.g. SYSTEMS=novnc to compare x11vnc settings.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-bench}
rounds=${2:-2}
presses=${3:-120}

if [[ ${4:-} != --inside ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "run as root (apt-get, network namespace)"; exit 1; }
  source "$src/tests/e2e/lib/harness.sh"
  require_browser_tools
  missing=()
  for p in x11vnc websockify novnc; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  [[ -f $build/build.ninja ]] || cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  [[ ${SYSTEMS:-ours} != novnc ]] && cmake --build "$build" --target qvwebrtc qvdesk -j2
  exec "$src/tests/e2e/lib/netns.sh" bash "$0" "$build" "$rounds" "$presses" --inside
fi

source "$src/tests/e2e/lib/harness.sh"
width=1280
height=720
fps=30
dir=$(mktemp -d -t qv-peer.XXXXXX)
pids=()
failed=0
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ((failed)) || rm -rf "$dir"
}
trap cleanup EXIT

# x11vnc polls the screen in a loop (XDAMAGE only tells it where to look): it sleeps -wait ms
# between polls (less for a while after input, -wait_ui) and holds an update back -defer ms
# before sending it; both are 20 by default. Measured here (one round each, 60 presses, a loaded
# 2-core machine), key to photon p50 / p95 and idle server CPU: 20/20 70.6 / 109 ms and 1.1%,
# 10/10 48.3 / 68.9 ms and 2.4%, 5/5 40.2 / 64.0 ms and 3.6%, 1/1 40.2 / 60.9 ms and 10.6%.
# 5/5 is the knee: the latency of the busiest setting at a third of its idle cost, which is what
# a user tuning x11vnc for a remote desktop would pick. X11VNC_DEFER and X11VNC_WAIT override it.
x11vnc_defer=${X11VNC_DEFER:-5}
x11vnc_wait=${X11VNC_WAIT:-5}

# The application both systems show. It writes where its X server is (for the reference picture
# novnc.js takes) to the file named by its argument. Without a window manager, xterm sizes itself
# to the screen with its own window operation; on our desk the desk's window manager has already
# sized it and keeps it so.
cat >"$dir/term.sh" <<EOF
echo "\$DISPLAY \${XAUTHORITY:-}" >"\$1"
exec xterm -bw 0 -fa Monospace -fs 11 -xrm 'XTerm*allowWindowOps: true' \
  -e bash --rcfile "$dir/bashrc" -i
EOF
cat >"$dir/bashrc" <<'EOF'
printf '\033[4;720;1280t'
PS1='$ '
HISTFILE=
# Text that scrolls as fast as the terminal takes it, as when a long file is printed.
scroll() { while true; do cat /usr/share/common-licenses/GPL-3; done; }
EOF

run_ours() {
  local round=$1 session="peer-$$-$1"
  start_desk "$build/tools/qvdesk/qvdesk" "$session" $width $height $fps \
    --app "exec sh $dir/term.sh $dir/x-ours-$round"
  start_agent "$build/src/app/qvwebrtc" "$session" $fps 9000 "$src/web"
  pids=("$agent_pid" "$desk_pid")
  node "$src/bench/peer/novnc.js" measure ours "http://198.18.0.1:9000/?session_id=$session" \
    "$dir/x-ours-$round" "$presses" "$dir/ours-$round.json" "$desk_pid" "$agent_pid" ||
    { echo "(round $round of ours failed; logs in $dir)"; failed=1; }
  kill "$agent_pid" 2>/dev/null || true
  wait "$agent_pid" 2>/dev/null || true
  stop_desk "$desk_pid"
}

# The X server as our desk starts its own, except that it listens only on the abstract socket,
# which no process outside this network namespace can reach, and so needs no cookie.
run_novnc() {
  local round=$1 display xvfb_pid term_pid vnc_pid ws_pid pid _
  Xvfb -displayfd 3 -nolisten tcp -nolisten unix -noreset -br \
    -screen 0 "${width}x${height}x24" 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids=("$xvfb_pid")
  for _ in $(seq 100); do
    grep -qs . "$dir/display" && break
    sleep 0.1
  done
  display=:$(head -n1 "$dir/display")
  DISPLAY=$display sh "$dir/term.sh" "$dir/x-novnc-$round" &
  term_pid=$!
  x11vnc -display "$display" -rfbport 5900 -localhost -nopw -forever -shared -norc \
    -defer "$x11vnc_defer" -wait "$x11vnc_wait" -o "$dir/x11vnc.log" >/dev/null 2>&1 &
  vnc_pid=$!
  websockify --web /usr/share/novnc 198.18.0.1:6080 127.0.0.1:5900 >"$dir/websockify.log" 2>&1 &
  ws_pid=$!
  pids=("$ws_pid" "$vnc_pid" "$term_pid" "$xvfb_pid")
  node "$src/bench/peer/novnc.js" measure novnc "http://198.18.0.1:6080/vnc_lite.html" \
    "$dir/x-novnc-$round" "$presses" "$dir/novnc-$round.json" "$xvfb_pid" "$vnc_pid" "$ws_pid" ||
    { echo "(round $round of noVNC failed; logs in $dir)"; failed=1; }
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${pids[@]}" 2>/dev/null || true
  rm -f "$dir/display"
}

echo "x11vnc -defer $x11vnc_defer -wait $x11vnc_wait; $rounds rounds of each, $presses key presses a round"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
  for system in ${SYSTEMS:-ours novnc}; do "run_$system" "$round"; done
  echo "round $round done; load: $(cut -d' ' -f1-3 /proc/loadavg)"
done
node "$src/bench/peer/novnc.js" report "$dir"/ours-*.json "$dir"/novnc-*.json
