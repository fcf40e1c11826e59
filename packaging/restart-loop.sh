#!/usr/bin/env bash
# The parent for machines without systemd: runs a command, and whenever it ends, for whatever
# reason, logs its exit status and starts it again after a short pause. SIGINT or SIGTERM stop the
# loop: the running command gets SIGTERM and is waited for.
# usage: qv-restart-loop [--delay SECONDS] [--] COMMAND [ARGS...]
set -uo pipefail

delay=1
while (($#)); do
  case $1 in
    --delay) delay=$2; shift 2 ;;
    --delay=*) delay=${1#*=}; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if ((!$#)); then
  echo "usage: qv-restart-loop [--delay SECONDS] [--] COMMAND [ARGS...]" >&2
  exit 2
fi

child=""
stopping=0
stop() {
  stopping=1
  [[ -n $child ]] && kill -TERM "$child" 2>/dev/null
}
trap stop INT TERM

while ((!stopping)); do
  "$@" &
  child=$!
  # wait returns early when a trapped signal arrives; the child is waited for again after it.
  wait "$child"
  status=$?
  while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    status=$?
  done
  child=""
  ((stopping)) && break
  echo "qv-restart-loop: $1 ended with status $status; starting it again in ${delay}s" >&2
  sleep "$delay" &
  wait $! || true
done
echo "qv-restart-loop: stopped" >&2
