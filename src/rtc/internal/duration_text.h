// Durations in the log as "33.333333ms", "1.5µs" or "1m30s": the unit that keeps the integer
// part small, and only the fraction digits that are not trailing zeros. Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace qv::rtc::internal {

std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace qv::rtc::internal
