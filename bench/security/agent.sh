#!/usr/bin/env bash
# The agent's HTTP surface under attack, against a Release agent on loopback: the /health round
# trip (p50/p95 over fresh connections; 100 idle, 10 under attack, a probe unanswered after 10 s counted as failed) idle and while another client holds 300 slow request
# heads (a byte every 2 s, so that no per-read time-out ends them), as a ratio; and the agent's
# memory (RSS, and its peak) before and after a client without the token posts a 1 GiB body.
# usage: bench/security/agent.sh [AGENT]   (AGENT defaults to build-release/src/app/qvwebrtc,
# configured and built if missing). Prints one block of figures; needs python3.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
agent=${1:-}
if [[ -z $agent ]]; then
  build=$src/build-release
  [[ -f $build/build.ninja ]] || cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target qvwebrtc -j2 >/dev/null
  agent=$build/src/app/qvwebrtc
fi

dir=$(mktemp -d -t qv-bench-sec.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
token=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
"$agent" -session-id="bench-sec-$$" -shm-timeout=0 -http-port="$port" -session-token="$token" \
  -signaling=ws://127.0.0.1:1/ws/agent -web-dir="$src/web" -log-file="$dir/agent.log" \
  >"$dir/agent.console" 2>&1 &
agent_pid=$!
trap 'kill -9 $agent_pid 2>/dev/null || true; rm -rf "$dir"' EXIT

python3 -u - "$port" "$agent_pid" <<'PY'
import socket, statistics, sys, threading, time

port, pid = int(sys.argv[1]), int(sys.argv[2])

def memory():
    fields = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields["VmRSS"], fields["VmHWM"]

def health_ms(timeout=10.0):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    if not data.startswith(b"HTTP/1.1 200"):
        return None
    return (time.monotonic() - start) * 1000

def percentiles(samples):
    ok = sorted(x for x in samples if x is not None)
    if not ok:
        return float("nan"), float("nan"), len(samples)
    p = lambda q: ok[min(len(ok) - 1, int(q * len(ok)))]
    return p(0.50), p(0.95), len(samples) - len(ok)

def run_probes(n=100):
    out = []
    for _ in range(n):
        try:
            out.append(health_ms())
        except OSError:
            out.append(None)
    return out

deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    try:
        if health_ms(1.0) is not None:
            break
    except OSError:
        time.sleep(0.1)

idle = percentiles(run_probes())
print(f"/health idle:            p50 {idle[0]:7.2f} ms  p95 {idle[1]:7.2f} ms  failed {idle[2]}/100")

# 300 slow heads from another client address (127.0.0.2), a byte every 2 s.
stop = threading.Event()
slow = []
for _ in range(300):
    s = socket.socket()
    s.bind(("127.0.0.2", 0))
    s.settimeout(2)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /health HTTP/1.1\r\nHo")
        slow.append(s)
    except OSError:
        s.close()
    time.sleep(0.005)  # paced, so that the server's accept queue takes every one of them
def trickle():
    while not stop.wait(2):
        for s in slow:
            try:
                s.send(b"s", socket.MSG_DONTWAIT)
            except OSError:
                pass
threading.Thread(target=trickle, daemon=True).start()
time.sleep(1)
attacked = percentiles(run_probes(10))
stop.set()
for s in slow:
    s.close()

print(f"slow heads connected: {len(slow)}")
print(f"/health during 300 slow heads: p50 {attacked[0]:7.2f} ms  p95 {attacked[1]:7.2f} ms  "
      f"failed (no answer within 10 s) {attacked[2]}/10")
print(f"ratio during/idle:       p50 {attacked[0] / idle[0]:6.1f}x  p95 {attacked[1] / idle[1]:6.1f}x")

time.sleep(1)
rss_before, peak_before = memory()
# A client without the token posts 1 GiB to the API as fast as the agent takes it.
body_start = time.monotonic()
sent = 0
answer = b""
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(b"POST /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          b"Content-Length: 1073741824\r\n\r\n")
chunk = b"0" * (1 << 20)
try:
    while sent < (1 << 30):
        s.sendall(chunk)
        sent += len(chunk)
except OSError:
    pass
try:
    s.settimeout(30)
    answer = s.recv(4096)
except OSError:
    pass
s.close()
took = time.monotonic() - body_start
time.sleep(1)
rss_after, peak_after = memory()
status = answer.split(b"\r\n", 1)[0].decode(errors="replace") or "(none)"
print(f"1 GiB body without token: {sent >> 20} MiB taken in {took:.1f} s, answer {status}")
print(f"agent RSS before {rss_before} (peak {peak_before}), after {rss_after} (peak {peak_after})")
PY
