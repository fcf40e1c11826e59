// Reads a fuzzer's input front to back as little-endian numbers and byte runs; past the end it
// gives zeros and empty runs, so every input is a valid script.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace qv::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}

  template <typename T>
    requires std::is_trivially_copyable_v<T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof value, rest_.size());
    std::memcpy(&value, rest_.data(), n);
    rest_ = rest_.subspan(n);
    return value;
  }

  std::span<const uint8_t> TakeBytes(size_t n) {
    std::span<const uint8_t> run = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(run.size());
    return run;
  }

  // The text up to the next line feed (not included), which is consumed.
  std::string_view TakeLine() {
    const auto* begin = reinterpret_cast<const char*>(rest_.data());
    const std::string_view text(begin, rest_.size());
    const size_t end = std::min(text.find('\n'), text.size());
    rest_ = rest_.subspan(std::min(end + 1, rest_.size()));
    return text.substr(0, end);
  }

  bool empty() const { return rest_.empty(); }
  std::span<const uint8_t> rest() const { return rest_; }

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace qv::fuzz
