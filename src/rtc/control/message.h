// The control message record and the conversions its members go through. The browser's control
// messages are JSON objects {"command": text, "data": value}; member names match without regard
// to case, and a message is decoded into the channel's record in place, so a member that a
// message lacks keeps the value of the previous message on that channel.
//
// Plain values and pure functions: distinct records are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace qv::rtc::control {

using Json = nlohmann::ordered_json;

struct WSSMessage {
  std::string Command;
  Json Data;  // an object for every command that takes arguments
};

// Decodes text into message. Text that is not JSON, not an object, or whose "command" is not
// text fails, and the message is left as it was; a null member leaves its field as it was,
// except "data", which becomes null.
[[nodiscard]] Status DecodeInto(WSSMessage& message, std::string_view text);

// A JSON number truncated toward zero; values beyond the 64-bit range saturate.
int64_t TruncToInt(double value);

// A decimal integer with an optional sign and nothing else ("12", "-3", "+7").
std::optional<int64_t> ParseDecimalInt(std::string_view text);
// A decimal floating-point number with an optional sign ("1024", "-2.5", "1e3").
std::optional<double> ParseDecimalFloat(std::string_view text);

// Member key of an object as a number; none when missing or of another type.
std::optional<double> NumberMember(const Json& object, const char* key);
// Member key of an object as text; none when missing or of another type.
std::optional<std::string> TextMember(const Json& object, const char* key);

}  // namespace qv::rtc::control
