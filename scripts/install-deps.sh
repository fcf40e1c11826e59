#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the browser tests need.
# Idempotent and non-interactive; safe to run on a fresh Debian 12 machine as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format ccache
  clang-14 libfuzzer-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcpp-httplib-dev libboost-dev libboost-system-dev libssl-dev uuid-dev
  libx264-dev libopus-dev libjpeg62-turbo-dev libyuv-dev libx11-dev
  libxext-dev libxdamage-dev libxfixes-dev libxtst-dev libx11-xcb-dev libxcb-shm0-dev libpulse-dev
  libxkbcommon-dev libhiredis-dev redis-server
  xvfb pulseaudio pulseaudio-utils xterm
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  ffmpeg iproute2 procps nftables coturn
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
