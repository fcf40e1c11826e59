#!/bin/sh
# Run inside the session image as its last build step: takes out what the packages brought that
# nothing here runs. GStreamer's -good and -bad packages carry dozens of plugins, and with them
# GTK, Mesa, LLVM and codecs, where the agent loads ten plugins. Kept are the plugins below, and
# every library that a program, a kept plugin or a PulseAudio module links, as the dynamic
# loader resolves them; a library package none of them links is removed, whatever the packages
# say they depend on.
set -eu
plugins=/usr/lib/x86_64-linux-gnu/gstreamer-1.0
keep="app coreelements dtls nice rtp rtpmanager sctp srtp videoparsersbad webrtc"
for plugin in "$plugins"/libgst*.so; do
  name=$(basename "$plugin" .so)
  case " $keep " in *" ${name#libgst} "*) ;; *) rm -f "$plugin" ;; esac
done

needed=$(mktemp)
find /usr/bin /usr/sbin /bin /sbin "$plugins" /usr/lib/x86_64-linux-gnu/gstreamer1.0 \
  /usr/lib/pulse-*/modules /usr/lib/x86_64-linux-gnu/pulseaudio -type f 2>/dev/null |
  while read -r file; do
    ldd "$file" 2>/dev/null | awk '$3 ~ /^\// { print $3 }'
  done | xargs -r realpath | sort -u >"$needed"

unused=""
for package in $(dpkg-query -W -f='${Package}\n' 'lib*'); do
  case $(dpkg-query -W -f='${Essential}:${Priority}' "$package") in
    yes:*) continue ;;
    *:optional) ;;
    *) continue ;;
  esac
  libraries=$(dpkg -L "$package" | grep -E '\.so(\.[0-9.]+)?$' || true)
  [ -n "$libraries" ] || continue
  used=no
  for library in $libraries; do
    [ -f "$library" ] || continue
    grep -qxF "$(realpath "$library")" "$needed" && { used=yes; break; }
  done
  [ $used = no ] && unused="$unused $package"
done
# Data that only the removed libraries read.
unused="$unused adwaita-icon-theme hicolor-icon-theme libgtk-3-common gtk-update-icon-cache
  iso-codes libgl1-mesa-dri mesa-vulkan-drivers mesa-va-drivers mesa-vdpau-drivers"
for package in $unused; do
  dpkg-query -W "$package" >/dev/null 2>&1 || continue
  dpkg --purge --force-depends "$package" >/dev/null 2>&1 || true
done
rm -f "$needed"

# Whatever is left must still find every library it links.
missing=$(find /usr/bin "$plugins" -type f -exec ldd {} + 2>/dev/null | grep 'not found' || true)
[ -z "$missing" ] || { echo "slim.sh: libraries missing: $missing" >&2; exit 1; }
