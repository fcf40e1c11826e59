#!/usr/bin/env bash
# The restart loop: starts its command again whenever it ends, says with which status it ended,
# and on SIGTERM ends the running command with SIGTERM and stops.
# usage: restart_loop_test.sh <restart loop>
set -uo pipefail
loop=$1
dir=$(mktemp -d -t qv-restart-loop.XXXXXX)
trap 'rm -rf "$dir"' EXIT
status=0
check() {
  if eval "$1"; then echo "ok   $2"; else echo "FAIL $2"; status=1; fi
}
# Waits (up to 20 s, a guard for a broken loop, not a timing check) until the condition holds.
wait_until() {
  for _ in $(seq 200); do eval "$1" && return 0; sleep 0.1; done
  return 1
}

# A command that counts its runs and ends with status 3 at once, until it runs for the third
# time: then it waits for a signal and writes down which one came.
cat >"$dir/child.sh" <<'CHILD'
#!/usr/bin/env bash
echo run >>"$1/runs"
(($(wc -l <"$1/runs") < 3)) && exit 3
trap 'echo TERM >"$1/signal"; exit 0' TERM
echo $$ >"$1/child.pid"
while :; do sleep 0.1; done
CHILD
chmod +x "$dir/child.sh"

bash "$loop" --delay 0.2 -- "$dir/child.sh" "$dir" 2>"$dir/loop.log" &
loop_pid=$!
wait_until '[[ -f $dir/child.pid ]]'
check '(( $(wc -l <"$dir/runs") == 3 ))' 'the command ran three times'
check '(( $(grep -c "child.sh ended with status 3; starting it again in 0.2s" "$dir/loop.log") == 2 ))' \
  'each end is logged with its status'

kill -TERM "$loop_pid"
wait "$loop_pid"
loop_status=$?
check '[[ $(cat "$dir/signal" 2>/dev/null) == TERM ]]' 'SIGTERM to the loop reaches the running command'
check '(( loop_status == 0 ))' "the loop stops with status 0 ($loop_status)"
check '! kill -0 "$(cat "$dir/child.pid")" 2>/dev/null' 'the command has ended with the loop'
check '(( $(wc -l <"$dir/runs") == 3 ))' 'and it was not started again'

bash "$loop" --delay 1 2>/dev/null
check '(( $? == 2 ))' 'no command is a usage error'
exit $status
