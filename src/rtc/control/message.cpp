#include "rtc/control/message.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "common/json_depth.h"

namespace qv::rtc::control {
namespace {

bool NameIs(const std::string& key, const char* field) {
  return strcasecmp(key.c_str(), field) == 0;
}

// Control messages nest three levels at most; a 64 KiB message of brackets (32,000 levels) ran
// the channel's thread out of stack.
constexpr int kMaxNesting = 32;

// The error names the position and never echoes the text: control messages come from the
// network and the error goes into the log.
Result<Json> ParseObject(std::string_view text) {
  if (JsonNestsDeeperThan(text, kMaxNesting)) {
    return Fail(Sprintf("invalid JSON: nested deeper than %d levels", kMaxNesting));
  }
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::parse_error& failure) {
    return Fail(Sprintf("invalid JSON at byte %zu", static_cast<size_t>(failure.byte)));
  } catch (const Json::exception&) {
    return Fail("invalid JSON: a number out of range");
  }
  if (!parsed.is_object()) {
    return Fail(Sprintf("cannot decode a JSON %s into a control message", parsed.type_name()));
  }
  return parsed;
}

template <class Number>
std::optional<Number> ParseWhole(std::string_view text) {
  // from_chars takes a minus sign but no plus sign.
  if (text.size() > 1 && text.front() == '+') {
    text.remove_prefix(1);
    if (text.front() == '-') return std::nullopt;
  }
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Status DecodeInto(WSSMessage& message, std::string_view text) {
  QV_ASSIGN_OR_RETURN(Json object, ParseObject(text));
  // Checked before anything is stored, so that a refused message changes nothing.
  for (const auto& [key, value] : object.items()) {
    if (NameIs(key, "command") && !value.is_string() && !value.is_null()) {
      return Fail(
          Sprintf("cannot decode a JSON %s into the text member \"command\"", value.type_name()));
    }
  }
  // Members apply in the order they were written, so the last of several spellings wins.
  for (auto& [key, value] : object.items()) {
    if (NameIs(key, "command")) {
      if (value.is_string()) message.Command = value.get<std::string>();
    } else if (NameIs(key, "data")) {
      message.Data = std::move(value);
    }
  }
  return {};
}

int64_t TruncToInt(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

std::optional<int64_t> ParseDecimalInt(std::string_view text) { return ParseWhole<int64_t>(text); }

std::optional<double> ParseDecimalFloat(std::string_view text) {
  std::optional<double> value = ParseWhole<double>(text);
  if (value && std::isinf(*value)) return std::nullopt;  // out of range
  return value;
}

std::optional<double> NumberMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::string> TextMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace qv::rtc::control
