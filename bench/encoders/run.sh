#!/usr/bin/env bash
# Builds and runs the encoder benchmarks. Usage: bench/encoders/run.sh [build-dir]
# The build dir defaults to build-bench beside the sources; it is configured when missing.
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib/harness.sh"
build="${1:-$src/build-bench}"
build_targets "$build" encoders_swaprb_bench encoders_h264_bench encoders_x264_screen_bench
"$build/bench/encoders/encoders_swaprb_bench"
echo
"$build/bench/encoders/encoders_h264_bench"
echo
"$build/bench/encoders/encoders_x264_screen_bench"
