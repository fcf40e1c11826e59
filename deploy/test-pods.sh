#!/usr/bin/env bash
# Plays the Kubernetes deployment with Podman 4.3 on this machine and checks it end to end: Redis,
# two signaling replicas and the session pods of deploy/kubernetes (rendered by podman/render.py
# where Podman differs from a cluster); a viewer claims a pod from the pool, and headless
# Chromium plays it through the other replica (the picture, and a typed command that reaches
# xterm); the agent's process is killed and a fresh agent registers in the same pod; one more pod
# joins the pool. Everything it made is removed at the end, also when a step fails.
# usage: bash deploy/test-pods.sh      (as root; REBUILD=1 builds the images afresh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/tests/e2e/lib/harness.sh"

bash "$here/build-images.sh"
require_browser_tools

step() { echo "== $*"; }
# Without a cluster kubectl's --dry-run=client cannot run: it asks an API server for the kinds.
step "manifests against the API's types"
/usr/bin/python3 "$here/tests/check_manifests_test.py" 2>&1 | tail -1 | sed 's/^/   checker test: /'
/usr/bin/python3 "$here/check-manifests.py" "$here"/kubernetes/*.yaml | sed 's/^/   /'

net=qv-pods-test
subnet=10.89.77
redis_ip=$subnet.5
signal_ip=$subnet.10
viewer_signal_ip=$subnet.11
pool=desks
dir=$(mktemp -d -t qv-pods.XXXXXX)
chmod 0755 "$dir"
pods=()
volumes=()

teardown() {
  local pod volume
  for pod in "${pods[@]}"; do podman pod rm --force --time 5 "$pod" >/dev/null 2>&1 || true; done
  for volume in "${volumes[@]}"; do podman volume rm --force "$volume" >/dev/null 2>&1 || true; done
  podman network rm --force "$net" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap teardown EXIT

# now: seconds since the epoch, with fractions.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# The secrets, made fresh: the server's secret, the TURN relay's, a CA and the server's
# certificate (for its Service name and the address the test reaches it on). A folder per
# Secret, as a cluster would mount it.
step "secrets and certificates"
mkdir -p "$dir"/{qv-signal-secret,qv-turn-secret,qv-signal-tls,qv-signal-ca,qv-signal-metrics-token}
head -c 24 /dev/urandom | base64 >"$dir/qv-signal-secret/secret"
head -c 24 /dev/urandom | base64 >"$dir/qv-turn-secret/secret"
head -c 24 /dev/urandom | base64 >"$dir/qv-signal-metrics-token/token"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=qv test CA" \
  -keyout "$dir/ca.key" -out "$dir/qv-signal-ca/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=qv-signal" \
  -keyout "$dir/qv-signal-tls/tls.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:qv-signal,IP:%s,IP:%s\n' "$signal_ip" "$viewer_signal_ip" >"$dir/san.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/qv-signal-ca/ca.crt" -CAkey "$dir/ca.key" \
  -CAcreateserial -days 1 -extfile "$dir/san.ext" -out "$dir/qv-signal-tls/tls.crt" 2>/dev/null
qvsignal() {
  podman run --rm --network none -v "$dir/qv-signal-secret:/s:ro" localhost/qv-signal:latest \
    --secret-file=/s/secret "$@"
}
chmod a+r "$dir/qv-signal-secret/secret"
mkdir -p "$dir/qv-pool-credential"
qvsignal --issue-pool-credential="$pool" >"$dir/qv-pool-credential/credential"
claim_credential=$(qvsignal --issue-claim-credential="$pool")
# The containers' users read the Secrets' files; the folder holding them is the test's own.
chmod -R a+rX "$dir"/qv-*
# Options of the manifests that this build of qvsignal does not have yet are left out.
dropped=()
help=$(podman run --rm --network none localhost/qv-signal:latest --help 2>&1 || true)
for option in --redis --metrics-listen --metrics-token-file; do
  grep -q -- "$option" <<<"$help" || dropped+=("--drop=$option")
done
echo "qvsignal lacks: ${dropped[*]:-nothing}"

podman network create --subnet "$subnet.0/24" "$net" >/dev/null

# play NAME IP MANIFEST DEPLOYMENT [RENDER OPTION...]: one pod of a Deployment at IP, rendered
# for Podman; sets played_at.
play() {
  local name=$1 ip=$2 manifest=$3 deployment=$4
  /usr/bin/python3 "$here/podman/render.py" "$here/kubernetes/$manifest" "$deployment" "$name" "${@:5}" \
    >"$dir/$name.yaml"
  played_at=$(now)
  podman kube play --network "$net" --ip "$ip" "$dir/$name.yaml" >/dev/null
  pods+=("$name")
}

# wait_log CONTAINER PATTERN: waits (10 s at most) until the container's output has the pattern.
wait_log() {
  local _
  for _ in $(seq 200); do
    podman logs "$1" 2>&1 | grep -q -- "$2" && return 0
    sleep 0.05
  done
  echo "FAIL: $1 never said \"$2\""
  podman logs "$1" 2>&1 | tail -20
  return 1
}

# play_signal NAME IP: a replica of the signaling Deployment; returns once it listens and has
# subscribed at Redis.
play_signal() {
  play "$1" "$2" signal.yaml qv-signal --host qv-redis="$redis_ip" \
    --secret qv-signal-tls="$dir/qv-signal-tls" --secret qv-signal-secret="$dir/qv-signal-secret" \
    --secret qv-turn-secret="$dir/qv-turn-secret" \
    --secret qv-signal-metrics-token="$dir/qv-signal-metrics-token" ${dropped[@]+"${dropped[@]}"}
  wait_log "$1-qvsignal" 'qvsignal listening on'
  [[ " ${dropped[*]} " == *" --drop=--redis "* ]] || wait_log "$1-qvsignal" 'redis: connected to'
}

# play_desk NAME IP: one session pod of the pool at IP, with its own memory-backed /dev/shm and
# the pool's credential; sets played_at.
play_desk() {
  local name=$1 ip=$2
  # 128 MiB, the manifest's sizeLimit, in 4 KiB blocks; mode 1777 as /dev/shm has it. Podman
  # 4.3 leaves the mode out unless the owner is given too.
  podman volume create --opt type=tmpfs --opt device=tmpfs \
    --opt o=nr_blocks=32768,uid=0,gid=0,mode=1777 "shm-$name" >/dev/null
  volumes+=("shm-$name")
  play "$name" "$ip" session-pool.yaml "$pool" --memory-claim "shm-$name" \
    --secret qv-pool-credential="$dir/qv-pool-credential" --secret qv-signal-ca="$dir/qv-signal-ca" \
    --secret qv-turn-secret="$dir/qv-turn-secret" --host qv-signal="$signal_ip" \
    --host qv-turn="$signal_ip"
}

# pool_api PATH [CURL OPTION...]: the signaling server's pool API, with the claim credential.
pool_api() {
  curl -fsS --cacert "$dir/qv-signal-ca/ca.crt" -H "Authorization: Bearer $claim_credential" \
    "${@:2}" "https://$signal_ip:8443/api/pools/$1"
}

# expect_pool IDLE BUSY: fails unless the pool counts so many idle and busy members.
expect_pool() {
  local counts
  counts=$(pool_api "$pool")
  echo "   pool: $counts"
  [[ $counts == "{\"busy\":$2,\"idle\":$1}" ]] ||
    { echo "FAIL: the pool should count $1 idle and $2 busy"; exit 1; }
}

# registrations NAME: the signaling server's lines, each with Podman's time stamp in front, that
# say that the agent NAME registered.
registrations() {
  podman logs --timestamps qv-signal-0-qvsignal 2>&1 | grep "✓ agent \"$1\" registered" || true
}

# wait_registered NAME COUNT: waits (60 s at most) until NAME has registered COUNT times; sets
# registered_at to the time of the COUNT-th registration.
wait_registered() {
  local _ line
  for _ in $(seq 600); do
    line=$(registrations "$1" | sed -n "${2}p")
    if [[ -n $line ]]; then
      registered_at=$(date -d "${line%% *}" +%s.%N)
      return 0
    fi
    sleep 0.1
  done
  echo "FAIL: agent $1 did not register (${2}x)"
  podman logs --timestamps "$1-agent" 2>&1 | tail -40
  podman logs --timestamps "$1-desk" 2>&1 | grep -v 'system bus' | tail -20
  return 1
}

# started_at CONTAINER: when the container last started, in seconds since the epoch.
started_at() {
  awk -v ns="$(podman inspect --format '{{.State.StartedAt.UnixNano}}' "$1")" \
    'BEGIN { printf "%.3f", ns / 1e9 }'
}

step "Redis and two signaling replicas"
play qv-redis-0 "$redis_ip" redis.yaml qv-redis
wait_log qv-redis-0-redis 'Ready to accept connections'
play_signal qv-signal-0 "$signal_ip"
play_signal qv-signal-1 "$viewer_signal_ip"
podman logs qv-signal-0-qvsignal 2>&1 | grep -E '✓|listening|Redis' | sed 's/^/   /'

step "session pod desks-a"
play_desk desks-a "$subnet.20"
wait_registered desks-a 1
echo "   pod played -> agent registered: $(elapsed "$played_at" "$registered_at") s"
echo "   agent container started -> registered: $(elapsed "$(started_at desks-a-agent)" "$registered_at") s"
health=$(curl -fsS "http://$subnet.20:9000/health")
echo "   /health (what the probes ask; Podman without systemd runs no probes): $health"
[[ $health == *'"status":"ok"'* || $health == *'"status": "ok"'* ]] ||
  { echo "FAIL: /health answered $health"; exit 1; }
podman exec desks-a-desk ls -l /dev/shm | sed 's/^/   shm: /'
podman exec desks-a-desk df -h /dev/shm | tail -1 | sed 's/^/   shm: /'

step "claim: a viewer gets the idle pod, through the other replica"
expect_pool 1 0
claim=$(pool_api "$pool/claim" -X POST)
agent_id=$(/usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["agent_id"])' <<<"$claim")
ticket=$(/usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["ticket"])' <<<"$claim")
echo "   claimed $agent_id"
[[ $agent_id == desks-a ]] || { echo "FAIL: the claim gave $agent_id, not desks-a"; exit 1; }
expect_pool 0 1

step "browser: picture and input through the signaling servers; the agent killed"
status=0
node "$here/podman/test-pods.js" "http://$subnet.20:9000" "wss://$viewer_signal_ip:8443" "$agent_id" \
  "$ticket" "$dir" || status=1
((status == 0)) || { podman logs desks-a-agent 2>&1 | tail -30; exit 1; }

step "agent restarted in its pod"
wait_registered desks-a 2
echo "   agent killed -> fresh agent registered: $(elapsed "$(cat "$dir/killed-at")" "$registered_at") s"
echo "   fresh agent container started -> registered: $(elapsed "$(started_at desks-a-agent)" "$registered_at") s"
restarts=$(podman inspect --format '{{.RestartCount}}' desks-a-agent)
echo "   restarts of desks-a-agent: $restarts"
((restarts == 1)) || { echo "FAIL: the agent restarted $restarts times, not once"; exit 1; }
# The fresh agent is an idle member again.
expect_pool 1 0

step "pool scaled: one more pod"
play_desk desks-b "$subnet.21"
wait_registered desks-b 1
echo "   pod played -> agent registered: $(elapsed "$played_at" "$registered_at") s"
echo "   agent container started -> registered: $(elapsed "$(started_at desks-b-agent)" "$registered_at") s"
expect_pool 2 0

step "metrics that the pool's autoscaler would read"
metrics=$(curl -fsS -H "Authorization: Bearer $(cat "$dir/qv-signal-metrics-token/token")" \
  "http://$signal_ip:9100/metrics")
grep -E '^qvsignal_(agents_registered|pool_(idle|busy)_agents)' <<<"$metrics" | sed 's/^/   /' || true
grep -qx 'qvsignal_pool_idle_agents{pool="desks"} 2' <<<"$metrics" ||
  { echo "FAIL: qvsignal_pool_idle_agents{pool=\"desks\"} is not 2"; exit 1; }

step "images"
podman images --format '{{.Repository}}:{{.Tag}} {{.Size}}' | grep '^localhost/qv-' | sed 's/^/   /'
echo "all steps passed"
