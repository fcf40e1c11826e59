#!/usr/bin/env bash
# Browser test of the whole agent: the desk, the real agent and headless Chromium, which opens
# the agent's own web UI, all inside a private network namespace; agent_session.js checks what
# the browser receives and what the agent logs.
# usage: agent_session.sh <qvwebrtc> <qvdesk> <web dir>
#        <scenario: stream | kill | sessions | control | users>
# users runs the desk and the agent as two unprivileged users (bare uids without names), as the
# packaged units do: the desk shares its sections with its group, the agent is in that group and
# trusts the desk's user.
# Exits 0 on success, 1 on a failed check, 77 when the machine cannot run it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/harness.sh"
agent=$1
desk=$2
web_dir=$3
scenario=$4

if [[ ${5:-} != --inside ]]; then
  require_browser_tools
  enter_netns "$agent" "$desk" "$web_dir" "$scenario"
fi

width=640
height=480
fps=30
port=9000
session="e2e-$$"
dir=$(mktemp -d -t qv-e2e-session.XXXXXX)
desk_options=()
agent_options=()
if [[ $scenario == users ]]; then
  # The first two uids from 61000 on that no user of this system has.
  uids=()
  for ((uid = 61000; ${#uids[@]} < 2; ++uid)); do
    getent passwd "$uid" >/dev/null || uids+=("$uid")
  done
  desk_uid=${uids[0]}
  agent_uid=${uids[1]}
  desk_as=(setpriv --reuid="$desk_uid" --regid="$desk_uid" --clear-groups)
  agent_as=(setpriv --reuid="$agent_uid" --regid="$agent_uid" --groups="$desk_uid")
  desk_options=(--shared-group)
  agent_options=(-desk-user="$desk_uid")
  chown "$agent_uid" "$dir"  # for the agent's log
  # The clone may lie in a folder only root can enter (mktemp -d): the agent's user reads a copy.
  cp -r "$web_dir" "$dir/web"
  web_dir=$dir/web
fi
start_desk "$desk" "$session" $width $height $fps ${desk_options[@]+"${desk_options[@]}"}
start_agent "$agent" "$session" $fps $port "$web_dir" ${agent_options[@]+"${agent_options[@]}"}
trap end_session EXIT

status=0
node "$here/agent_session.js" "http://198.18.0.1:$port" "$session" "$dir/agent.log" "$scenario" \
  "$width" "$height" "$fps" "$agent_pid" || status=1
if [[ $scenario == control ]]; then
  # "terminate" without a lost-connection callback ends the agent with status 0.
  agent_status=0
  wait "$agent_pid" || agent_status=$?
  if ((agent_status != 0)); then
    echo "FAIL: the agent ended with status $agent_status, not 0"
    status=1
  fi
else
  check_agent_alive
fi
print_logs_on_failure
exit "$status"
