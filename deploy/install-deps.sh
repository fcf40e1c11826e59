#!/usr/bin/env bash
# The Debian packages that building the images and playing the pods need, in one place:
# Podman with runc (crun cannot start containers on every host, see containers-conf.sh) and
# catatonit (the pause process of a pod),
# mmdebstrap for the base image, kubectl for the manifests, and openssl, curl and python3-yaml
# for the test (its certificates, the health probe, rendering the manifests for Podman), and
# python3-kubernetes for checking the manifests without a cluster (check-manifests.py).
set -euo pipefail
packages=(podman runc catatonit uidmap slirp4netns containernetworking-plugins mmdebstrap
  ca-certificates openssl curl python3-yaml python3-kubernetes)
# Debian's kubectl, unless one is there already (another package's kubectl holds the same path).
command -v kubectl >/dev/null || packages+=(kubernetes-client)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
