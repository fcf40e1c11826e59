#!/usr/bin/env bash
# Builds with ThreadSanitizer in build-tsan and runs every test that needs no browser there.
# Run by scripts/test.sh after the ASan suite; takes ctest's options.
set -euo pipefail
cd "$(dirname "$0")/.."

# The browser tests stay out: Chromium is not built with ThreadSanitizer, and what they add to
# the agent's threads the integration tests already run. tests/tsan.supp names the third-party
# libraries whose own doings TSan cannot follow. GLib's slice allocator hands a freed block to
# another thread without anything TSan sees, so our writes into a media buffer GLib allocated
# would look like races with the previous owner's: G_SLICE=always-malloc makes it use malloc.
tsan=build-tsan
# Three groups of the HTTP server's tests share their fake service and what it records with the
# server's threads and order the two only by the request and answer on the socket, which TSan does
# not see, so it reports the fake's fields. The server's own threads stay covered by the other
# tests of its binary.
tsan_skip='^(HttpServerTest\.OnlyAConfiguredOrigin|HttpServerTest\.BodiesAreRefused|SessionApiTest)'
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_WERROR=ON \
  -DQV_BROWSER_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build "$tsan" -j "$(nproc)"
# The integration tests run the desk and the agent as other users, who may not be able to enter
# the clone's folder (a clone in a mktemp -d folder is root's alone): they read a copy of the
# suppressions that anyone may read.
supp=$(mktemp -t qv-tsan-supp.XXXXXX)
trap 'rm -f "$supp"' EXIT
cp tests/tsan.supp "$supp"
chmod 0644 "$supp"
G_SLICE=always-malloc TSAN_OPTIONS="suppressions=$supp:second_deadlock_stack=1" \
  ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)" --timeout 600 -LE browser \
  -E "$tsan_skip" "$@"
