#!/usr/bin/env bash
# Builds the images of the Kubernetes deployment from Debian packages and the project's own
# package, with no registry: the base localhost/qv-debian:bookworm (from Debian's archive), the
# session image (desk and agent), the signaling image (qvsignal), the TURN relay (coturn) and
# Redis. An image that exists is kept unless REBUILD=1; the project's package is built afresh.
# usage: bash deploy/build-images.sh      (as root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${QV_DEB_BUILD:-$root/build-deb}

bash "$here/install-deps.sh"
bash "$here/containers-conf.sh"
bash "$here/base-image.sh"

# The project's package, as the README's packaging section makes it (Release, prefix /usr).
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BROWSER_TESTS=OFF >/dev/null
cmake --build "$build" -j "${QV_JOBS:-6}"
(cd "$build" && cpack >/dev/null)
deb=$(ls "$build"/quorvex_*_amd64.deb)

context=$(mktemp -d -t qv-images.XXXXXX)
trap 'rm -rf "$context"' EXIT

# build NAME: builds localhost/qv-NAME:latest from images/NAME with the files in $context/NAME.
build() {
  local name=$1 image=localhost/qv-$1:latest
  if [[ ${REBUILD:-0} != 1 ]] && podman image exists "$image"; then
    echo "kept $image"
    return 0
  fi
  mkdir -p "$context/$name"
  cp "$here/images/$name"/* "$context/$name/"
  podman build --quiet --tag "$image" "$context/$name" >/dev/null
  echo "built $image"
}

mkdir -p "$context/session" "$context/signal"
cp "$deb" "$context/session/quorvex.deb"
# qvsignal alone out of the package, and the Debian packages of the libraries it links.
dpkg-deb -x "$deb" "$context/deb"
cp "$context/deb/usr/bin/qvsignal" "$context/signal/qvsignal"
# dpkg knows a library by the path its package ships, which may be the link's or its target's.
for lib in $(ldd "$context/signal/qvsignal" | awk '$3 ~ /^\// { print $3 }'); do
  dpkg -S "$lib" 2>/dev/null || dpkg -S "$(realpath "$lib")"
done | cut -d: -f1 | sort -u >"$context/signal/libs.txt"

for name in session signal turn redis; do build "$name"; done
podman images --format '{{.Repository}}:{{.Tag}} {{.Size}}' | grep '^localhost/qv-'
