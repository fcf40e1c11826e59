#!/usr/bin/env bash
# The denial-of-service cases against a Release build, on loopback. The signaling server runs with
# 1,024 descriptors (as a default service would) and is measured by legitimate round trips (a
# viewer opens, an agent registers, an offer and its answer pass through the server), p50 and p95
# while idle, during 1,100 silent connections from strangers and during 300 slow heads (upgrade
# requests sent a byte a second), each as a ratio against idle, with the server's CPU meanwhile;
# then its memory while a viewer floods an agent that never reads with 300 offers of 1 MB, and of
# 60 kB. Then bench/security/agent.sh, when present, for the agent's HTTP side.
# usage: bash bench/security/run.sh [build-dir]   (the build dir defaults to build-release and is
# configured if missing). QVSIGNAL=<binary> loads another build of the server (one that takes
# --secret-file); ROUNDS (default 20) round trips per case; PORT (default 18443).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-release}
rounds=${ROUNDS:-20}
port=${PORT:-18443}

[[ -f $build/build.ninja ]] ||
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
cmake --build "$build" --target qvsignal qvwebrtc security_signal_load -j2 >/dev/null
signal=${QVSIGNAL:-$build/tools/qvsignal/qvsignal}
load=$build/bench/security/security_signal_load
dir=$(mktemp -d -t qv-security-bench.XXXXXX)
secret="bench secret $$ $RANDOM$RANDOM"
echo "$secret" >"$dir/secret"
hz=$(getconf CLK_TCK)

children=()
end_all() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap end_all EXIT

prlimit --nofile=1024:1024 "$signal" --secret-file "$dir/secret" --listen "127.0.0.1:$port" \
  >"$dir/signal.log" 2>&1 &
server=$!
children+=("$server")
for _ in $(seq 100); do
  grep -qs 'listening on' "$dir/signal.log" && break
  sleep 0.1
done
grep -qs 'listening on' "$dir/signal.log" || { cat "$dir/signal.log"; exit 1; }

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
memory() { awk -v f="$1:" '$1 == f { printf "%.1f MiB", $2 / 1024 }' "/proc/$server/status"; }
field() { awk -v k="$2" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }' <<<"$1"; }
calc() { awk "BEGIN { printf \"$1\", ($2) }"; }
now() { date +%s.%N; }

idle_p50="" idle_p95=""
# Round trips now; prints them with the server's CPU meanwhile, and as ratios against idle.
round_trips() {
  local name=$1 before start line elapsed cpu p50 p95
  before=$(cpu_ticks)
  start=$(now)
  line=$("$load" rtt "$port" "$secret" "$rounds")
  elapsed=$(calc %f "$(now) - $start")
  cpu=$(calc %.0f "($(cpu_ticks) - $before) * 100 / $hz / $elapsed")
  p50=$(field "$line" p50)
  p95=$(field "$line" p95)
  printf '  %-24s p50 %7.2f ms  p95 %7.2f ms  failed %s of %s  server CPU %s%%' "$name" "$p50" \
    "$p95" "$(field "$line" failed)" "$rounds" "$cpu"
  if [[ -z $idle_p50 ]]; then
    idle_p50=$p50 idle_p95=$p95
    echo
  elif [[ $(calc %d "$p50 > 0") == 1 ]]; then
    printf '  ratio p50 %s  p95 %s\n' "$(calc %.1f "$p50 / $idle_p50")" \
      "$(calc %.1f "$p95 / $idle_p95")"
  else
    echo "  (no round trip got through)"
  fi
}

# Round trips while strangers load the server; then the strangers leave and the server gets the
# time an opening link has (10 s) to forget them.
under_attack() {
  local name=$1 attacker
  shift
  "$load" "$@" >"$dir/$1.out" 2>&1 &
  attacker=$!
  children+=("$attacker")
  sleep 3
  round_trips "$name"
  kill "$attacker"
  wait "$attacker" || true
  echo "    $(cat "$dir/$1.out")"
  sleep 11
}

# The server's memory once a viewer has flooded an agent that reads nothing.
flood() {
  local count=$1 bytes=$2 before flooder
  before=$(memory VmRSS)
  "$load" flood "$port" "$secret" "$count" "$bytes" >"$dir/flood.out" 2>&1 &
  flooder=$!
  children+=("$flooder")
  for _ in $(seq 1200); do
    grep -qs '^flood:' "$dir/flood.out" && break
    sleep 0.1
  done
  sleep 1
  printf '  %d offers of %d bytes: server RSS %s before, %s after, peak %s\n' "$count" "$bytes" \
    "$before" "$(memory VmRSS)" "$(memory VmHWM)"
  echo "    $(cat "$dir/flood.out")"
  kill "$flooder"
  wait "$flooder" || true
}

echo "signaling server $signal, 1,024 descriptors, $rounds round trips per case:"
round_trips "idle"
under_attack "1,100 connections" hold "$port" 1100
under_attack "300 slow heads" slow "$port" 300
echo "offer flood to an agent that never reads:"
flood 300 1000000
flood 300 60000
echo "(server log: $dir/signal.log)"

if [[ -f $src/bench/security/agent.sh ]]; then
  echo
  bash "$src/bench/security/agent.sh" "$build/src/app/qvwebrtc"
fi
