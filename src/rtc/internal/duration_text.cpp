#include "rtc/internal/duration_text.h"

#include <cstdint>

#include "common/strings.h"

namespace qv::rtc::internal {
namespace {

// value / 10^digits as a decimal, without trailing zeros in the fraction.
std::string Decimal(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::string fraction = std::to_string(value % scale);
  // The remainder loses its leading zeros as a number: 1,050 with 3 digits leaves 50, which must
  // become 050 to give 1.05 and not 1.5.
  fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? text : text + "." + fraction;
}

std::string Magnitude(uint64_t ns) {
  if (ns == 0) return "0s";
  if (ns < 1'000) return std::to_string(ns) + "ns";
  if (ns < 1'000'000) return Decimal(ns, 3) + "µs";
  if (ns < 1'000'000'000) return Decimal(ns, 6) + "ms";
  const uint64_t seconds = ns / 1'000'000'000;
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h";
  if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + "m";
  // 90.5 s gives "1m" and then "30.5s"; a full hour gives "1h0m0s".
  return text + Decimal(seconds % 60 * 1'000'000'000 + ns % 1'000'000'000, 9) + "s";
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  const int64_t ns = duration.count();
  if (ns < 0) {
    // Appended rather than "-" + text, which GCC 12 warns about (-Wrestrict) at -O3.
    std::string text(1, '-');
    return text.append(Magnitude(0 - static_cast<uint64_t>(ns)));
  }
  return Magnitude(static_cast<uint64_t>(ns));
}

}  // namespace qv::rtc::internal
