// Small text helpers shared by every subsystem.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

namespace qv {

// printf into a std::string; the system's texts are printf-shaped.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Vsprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// RFC 3339 local time with seconds and the zone offset: "2026-12-16T09:52:53+01:00".
std::string Rfc3339Local(std::time_t when);

// "true" or "false", as the system prints booleans.
inline const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace qv
