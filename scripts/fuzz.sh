#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz: g++, ASan + UBSan, libFuzzer's engine) and runs each one,
# from its seeds in fuzz/corpus/<target> plus what earlier runs found in build-fuzz/corpus/<target>,
# with the libFuzzer options given (for example -max_total_time=25 or -runs=1000000).
# Prints one line per target: runs, findings and the input of a finding; exits 1 after any.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: $0 <libFuzzer option>..." >&2; exit 2; }

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target qv_fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
passed=0 failed=0
printf '%-24s %12s %9s  %s\n' target runs findings input
for source in fuzz/*_fuzzer.cpp; do
  target=$(basename "$source" .cpp)
  work="$build/corpus/$target" findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  log="$build/findings/$target.log"
  status=0
  # -timeout: an input that keeps a target busy for seconds is a finding too.
  "$build/fuzz/$target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  artifact=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -n 1)
  if ((status != 0)); then
    failed=$((failed + 1))
    printf '%-24s %12s %9s  %s\n' "$target" "${runs:-?}" 1 "${artifact:-see $log}"
    grep -E '^(SUMMARY|==[0-9]+==ERROR)' "$log" | head -n 3 || true
  else
    passed=$((passed + 1))
    printf '%-24s %12s %9s\n' "$target" "$runs" 0
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
