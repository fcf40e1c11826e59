#!/usr/bin/env bash
# Makes the base image localhost/qv-debian:bookworm from Debian's archive (mmdebstrap, variant apt:
# dpkg, apt and the essential packages, nothing else), unless it exists. Documentation, manual
# pages and translations are never unpacked, in this image or in any image built on it, and apt
# installs no recommended packages: the images stay small and hold only what they run.
set -euo pipefail
image=localhost/qv-debian:bookworm
podman image exists "$image" && exit 0
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
mmdebstrap --variant=apt --components=main \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/lintian/*' \
  --aptopt='APT::Install-Recommends "false"' --aptopt='APT::Install-Suggests "false"' \
  --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/*' \
  bookworm - "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb $security bookworm-security main" |
  podman import --change 'CMD ["/bin/bash"]' - "$image"
