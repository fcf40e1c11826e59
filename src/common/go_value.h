// JSON values as the system's "%v" prints them: the default text form of a value that a JSON
// decoder made, a string-keyed map as "map[" key:value pairs in sorted key order "]", a list as
// "[a b]", text as it is, every number as a 64-bit float (1, 1.5, 1e+06, 1e-05, as the shortest
// digits that read back the same, in exponent form below 1e-4 and from 1e+06 on), true and
// false, and null as "<nil>". Pure functions; safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qv {

std::string GoValueText(const nlohmann::json& value);

// A 64-bit float in that form: "1", "-0.5", "1.234567e+06", "NaN", "+Inf".
std::string GoFloatText(double value);

}  // namespace qv
