#!/usr/bin/env bash
# The packaged deployment runs nothing as root: the desk and its application as qvdesk, the agent
# as qvagent (in the group qvdesk), both units hardened, the agent's token handed over as a
# systemd credential instead of on its command line, and the agents' secrets root's alone.
# usage: units_test.sh <packaging folder of the sources> <the same folder of the build tree>
set -uo pipefail
source=$1
built=$2
dir=$(mktemp -d -t qv-units.XXXXXX)
trap 'rm -rf "$dir"' EXIT
status=0
check() {
  if eval "$1"; then echo "ok   $2"; else echo "FAIL $2"; status=1; fi
}
# The value of key in a unit, or "<none>" when the unit does not set it.
value() {
  local line
  line=$(grep -m1 "^$2=" "$1") || { echo "<none>"; return; }
  echo "${line#*=}"
}

for unit in qvdesk@ qvwebrtc@; do
  file=$built/$unit.service
  for setting in NoNewPrivileges=yes CapabilityBoundingSet= ProtectSystem=strict ProtectHome=yes \
      PrivateTmp=yes ProtectKernelTunables=yes ProtectKernelModules=yes ProtectControlGroups=yes \
      RestrictNamespaces=yes RestrictSUIDSGID=yes LockPersonality=yes \
      SystemCallArchitectures=native SystemCallFilter=@system-service LimitNOFILE=4096; do
    check '[[ $(value "$file" "${setting%%=*}") == "${setting#*=}" ]]' "$unit: $setting"
  done
  # Either would give the desk and the agent different /dev/shm or different user ids.
  for absent in PrivateDevices PrivateIPC PrivateUsers DynamicUser; do
    check '[[ $(value "$file" $absent) == "<none>" ]]' "$unit: no $absent="
  done
done

desk=$built/qvdesk@.service
agent=$built/qvwebrtc@.service
table=(
  "$desk|User|qvdesk"
  "$desk|Group|qvdesk"
  "$desk|RestrictAddressFamilies|AF_UNIX"
  "$desk|UMask|0007"
  "$desk|StateDirectory|qvdesk/%i"
  "$desk|RuntimeDirectory|qvdesk/%i"
  "$agent|User|qvagent"
  "$agent|SupplementaryGroups|qvdesk"
  "$agent|RestrictAddressFamilies|AF_UNIX AF_INET AF_INET6 AF_NETLINK"
  "$agent|UMask|0077"
  "$agent|LoadCredential|session-token:$(sed -n 's|^EnvironmentFile=\(.*\)/agent-%i.env$|\1|p' "$agent")/agent-%i.token"
)
for row in "${table[@]}"; do
  IFS='|' read -r file key expected <<<"$row"
  check '[[ $(value "$file" "$key") == "$expected" ]]' "$(basename "$file"): $key=$expected"
done
desk_start=$(value "$desk" ExecStart)
agent_start=$(value "$agent" ExecStart)
check '[[ $desk_start == *" --shared-group "* ]]' 'the desk shares its sections with its group'
check '[[ $agent_start == *" -desk-user=qvdesk "* ]]' 'the agent accepts sections of qvdesk only'
check '[[ $agent_start == *" -session-token-file=%d/session-token "* ]]' \
  'the agent reads its token from the credential'
check '[[ $agent_start != *"-session-token="* && $(cat "$agent") != *QV_SESSION_TOKEN* ]]' \
  'no token on the command line'
# A token option after one the agent cannot parse would be refused; it goes first.
check '[[ ${agent_start%%\$QV_AGENT_OPTIONS*} == *-session-token-file=* ]]' \
  'the token file comes before the free options'

# systemd's own checks, where systemd is installed; the units run stand-in programs.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$dir/bin" "$dir/units"
  for unit in qvdesk@ qvwebrtc@; do
    start=$(value "$built/$unit.service" ExecStart)
    program=${start%% *}
    printf '#!/bin/sh\n' >"$dir/bin/${program##*/}"
    chmod +x "$dir/bin/${program##*/}"
    sed "s|${program%/*}/|$dir/bin/|" "$built/$unit.service" >"$dir/units/${unit}s1.service"
  done
  out=$(systemd-analyze verify --man=no "$dir/units/qvdesk@s1.service" \
    "$dir/units/qvwebrtc@s1.service" 2>&1)
  check '(( $? == 0 )) && [[ -z $out ]]' "systemd-analyze verify has nothing to say ($out)"
  for unit in qvdesk@s1 qvwebrtc@s1; do
    exposure=$(systemd-analyze security --offline=true --threshold=25 "$dir/units/$unit.service" |
      sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\).*/\1/p')
    check '(( PIPESTATUS[0] == 0 ))' "$unit: exposure $exposure, at most 2.5 of 10"
  done
else
  echo "skip systemd-analyze: not installed"
fi

# The users: qvagent is in the group qvdesk, so it can open the sections the desk shares.
if command -v systemd-sysusers >/dev/null; then
  mkdir -p "$dir/root/etc"
  systemd-sysusers --root="$dir/root" "$source/sysusers/quorvex.conf" >/dev/null 2>&1
  check 'grep -q "^qvdesk:x:[0-9]*:qvagent$" "$dir/root/etc/group"' 'qvagent is in the group qvdesk'
  check '[[ $(grep -c ":/usr/sbin/nologin$" "$dir/root/etc/passwd") == 2 ]]' 'neither user can log in'
else
  echo "skip systemd-sysusers: not installed"
fi

# The installed tree: the folder of the agents' env and token files is root's alone.
DESTDIR=$dir/install cmake --install "$built" >/dev/null
etc=$(find "$dir/install" -type d -name quorvex -path "*etc/quorvex")
check '[[ -n $etc && $(stat -c %a "$etc") == 700 ]]' "the options folder is mode 0700"
check '[[ $(stat -c %a "$etc/agent.env.example" 2>/dev/null) == 600 ]]' 'the env file is mode 0600'
check '[[ -f $(find "$dir/install" -path "*lib/sysusers.d/quorvex.conf") ]]' 'the users file is installed'
postinst=$built/debian/postinst
check '[[ -x $postinst ]] && sh -n "$postinst" && grep -q "systemd-sysusers quorvex.conf" "$postinst"' \
  "the package's postinst makes the users"

exit $status
