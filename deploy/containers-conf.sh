#!/usr/bin/env bash
# Makes Podman on this host able to start the pods, touching only what is missing in
# /etc/containers/containers.conf (a copy of the file as it was is kept beside it, once):
# - [engine] runtime = "runc": crun cannot start a container on a host whose cgroups are in
#   hybrid mode, where it also fails to raise RLIMIT_NOFILE; runc can.
# - [containers] default_ulimits: runc raises the descriptor and process limits to what it is
#   given, and without them it tries the host's hard limits, which a container may not take.
set -euo pipefail
conf=${CONTAINERS_CONF_FILE:-/etc/containers/containers.conf}
mkdir -p "$(dirname "$conf")"
touch "$conf"
[[ -e $conf.qv-backup ]] || cp -p "$conf" "$conf.qv-backup"

# set_if_missing SECTION KEY VALUE: adds KEY = VALUE to [SECTION] unless the key is set there.
set_if_missing() {
  local section=$1 key=$2 value=$3
  if awk -v s="[$section]" -v k="$key" '
      /^[[:space:]]*\[/ { inside = ($1 == s) }
      inside && $1 == k { found = 1 }
      END { exit !found }' "$conf"; then
    return 0
  fi
  if grep -q "^[[:space:]]*\[$section\]" "$conf"; then
    sed -i "/^[[:space:]]*\[$section\]/a $key = $value" "$conf"
  else
    printf '\n[%s]\n%s = %s\n' "$section" "$key" "$value" >>"$conf"
  fi
}
set_if_missing engine runtime '"runc"'
set_if_missing containers default_ulimits '["nofile=20000:20000", "nproc=20000:20000"]'
