#!/usr/bin/env bash
# Builds the images of the Kubernetes deployment from Debian packages and the project's own
# package, with no registry: the base localhost/qv-debian:bookworm (from Debian's archive), the
# session image (desk and agent), the signaling image (qvsignal), the TURN relay (coturn) and
# Redis. The project's package is built afresh; an image is built again only when what it is made
# from changed (its folder under images/, and for the session and signaling images the files of
# the package), or with REBUILD=1.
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

# tree_hash DIR...: one hash of the files' contents below DIR, whatever their time stamps (cpack
# makes a new .deb, with new times, at every run).
tree_hash() {
  find "$@" -type f -print0 | sort -z | xargs -0 sha256sum | awk '{ print $1 }' | sha256sum |
    cut -c1-16
}

# build NAME [INPUT HASH]: builds localhost/qv-NAME:latest from images/NAME with the files in
# $context/NAME, unless the image there was made from the same inputs.
build() {
  local name=$1 image=localhost/qv-$1:latest key
  key=$(tree_hash "$here/images/$name")${2:+-$2}
  if [[ ${REBUILD:-0} != 1 ]] &&
    [[ $(podman image inspect --format '{{index .Labels "qv.inputs"}}' "$image" 2>/dev/null) == "$key" ]]; then
    echo "kept $image"
    return 0
  fi
  mkdir -p "$context/$name"
  cp "$here/images/$name"/* "$context/$name/"
  podman build --quiet --label "qv.inputs=$key" --tag "$image" "$context/$name" >/dev/null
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

build session "$(tree_hash "$context/deb")"
build signal "$(tree_hash "$context/signal")"
build turn
build redis
podman images --format '{{.Repository}}:{{.Tag}} {{.Size}}' | grep '^localhost/qv-'
