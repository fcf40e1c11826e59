/*
 * Formats text by measuring it first and then printing into a string of that size.
 */
#include "common/strings.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

std::string Vsprintf(const char* format, va_list args) {
  va_list measure;
  // The measuring pass consumes its va_list, so it gets a copy and args stays usable for the
  // second pass.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Vsprintf(format, args);
  va_end(args);
  return text;
}

std::string Rfc3339Local(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset_minutes = local.tm_gmtoff / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  // The sign is taken before this, so an offset of -210 minutes prints as -03:30.
  offset_minutes = std::labs(offset_minutes);
  return Sprintf("%s%c%02ld:%02ld", stamp, sign, offset_minutes / 60, offset_minutes % 60);
}

}  // namespace qv
