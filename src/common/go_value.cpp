#include "common/go_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv {
namespace {

// The shortest decimal digits that read back as value (no sign, no leading zeros) and the power
// of ten of the first one: 1500 is {"15", 3}.
struct Digits {
  std::string digits;
  int exponent = 0;
};

Digits ShortestDigits(double magnitude) {
  char text[32];
  // "1.5e+03": the shortest form in scientific notation.
  auto [end, error] =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  std::string_view written(text, static_cast<size_t>(end - text));
  const size_t e = written.find('e');
  Digits result;
  for (char c : written.substr(0, e)) {
    if (c != '.') result.digits += c;
  }
  result.exponent = std::atoi(std::string(written.substr(e + 1)).c_str());
  return result;
}

std::string ExponentForm(const Digits& d) {
  std::string text(1, d.digits[0]);
  if (d.digits.size() > 1) text.append(1, '.').append(d.digits, 1);
  const int magnitude = std::abs(d.exponent);
  text += d.exponent < 0 ? "e-" : "e+";
  if (magnitude < 10) text += '0';
  return text + std::to_string(magnitude);
}

std::string PlainForm(const Digits& d) {
  // Digit i stands for 10^(exponent - i).
  auto digit = [&](int power) {
    const int index = d.exponent - power;
    return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
  };
  std::string text;
  for (int power = std::max(d.exponent, 0); power >= 0; --power) text += digit(power);
  const int lowest = d.exponent - static_cast<int>(d.digits.size()) + 1;
  if (lowest < 0) {
    text += '.';
    for (int power = -1; power >= lowest; --power) text += digit(power);
  }
  return text;
}

void AppendGoValue(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        AppendGoValue(out, member);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        AppendGoValue(out, value[i]);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // A JSON decoder into untyped values makes every number a 64-bit float.
      out += GoFloatText(value.get<double>());
      return;
    default:
      out += "<nil>";
      return;
  }
}

}  // namespace

std::string GoFloatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0";
  const Digits d = ShortestDigits(std::fabs(value));
  return sign + (d.exponent < -4 || d.exponent >= 6 ? ExponentForm(d) : PlainForm(d));
}

std::string GoValueText(const nlohmann::json& value) {
  std::string out;
  AppendGoValue(out, value);
  return out;
}

}  // namespace qv
