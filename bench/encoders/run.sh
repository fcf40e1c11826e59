#!/usr/bin/env bash
# Builds and runs the encoder benchmarks. Usage: bench/encoders/run.sh [build-dir]
# The build dir defaults to build-bench beside the sources; it is configured when missing.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-bench}"
[[ -f "$build/build.ninja" ]] || cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target encoders_swaprb_bench encoders_h264_bench \
  encoders_x264_screen_bench -j2
"$build/bench/encoders/encoders_swaprb_bench"
echo
"$build/bench/encoders/encoders_h264_bench"
echo
"$build/bench/encoders/encoders_x264_screen_bench"
