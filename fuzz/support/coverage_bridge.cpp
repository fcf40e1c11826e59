// Hands GCC's coverage to libFuzzer. The project needs g++ (libstdc++ 12's <expected> is out of
// reach of Debian's clang 14), and g++ only instruments with -fsanitize-coverage=trace-pc (one
// call per basic block) and trace-cmp. libFuzzer 14 takes the comparisons as they come, but
// answers a trace-pc call by aborting ("no longer supported"). The link therefore wraps
// __sanitizer_cov_trace_pc (-Wl,--wrap), and the wrapper turns each call into a hit on an
// AFL-style edge counter (this block's hash xor the previous block's), registered with libFuzzer
// as a module of inline 8-bit counters, which it reads as it reads clang's own.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);
}

namespace {

constexpr size_t kEdges = size_t{1} << 16;

alignas(64) uint8_t edge_counters[kEdges];
// libFuzzer's table of (PC, flags) per counter; the PC of an edge's later block, filled in as
// the edge is first seen, so -print_coverage names a place.
uintptr_t edge_pcs[2 * kEdges];
thread_local uintptr_t previous_block;

// Runs before main, and so before the fuzzing engine reads its modules.
[[maybe_unused]] const bool registered = [] {
  __sanitizer_cov_8bit_counters_init(edge_counters, edge_counters + kEdges);
  __sanitizer_cov_pcs_init(edge_pcs, edge_pcs + 2 * kEdges);
  return true;
}();

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t block = (pc ^ (pc >> 16)) & (kEdges - 1);
  const uintptr_t edge = block ^ previous_block;
  previous_block = block >> 1;
  ++edge_counters[edge];
  edge_pcs[2 * edge] = pc;
}

// GCC also reports floating-point comparisons, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
