#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer and
# warnings as errors, and runs the whole test suite; then builds with ThreadSanitizer and runs
# every test that needs no browser; then each fuzz target for a short while (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [[ -f tests/e2e/package.json ]]; then
  (cd tests/e2e && npm install --no-audit --no-fund --silent)
fi

# The compiler cache lives outside the clone (ccache's own default), and its paths are taken
# relative to the clone, so a fresh clone in another folder finds what an earlier run compiled.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_WERROR=ON
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 "$@"

bash scripts/tsan.sh "$@"

bash scripts/fuzz.sh -max_total_time=25
