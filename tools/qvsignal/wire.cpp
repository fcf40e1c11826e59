#include "qvsignal/wire.h"

#include <nlohmann/json.hpp>

namespace qv::signal_server {
namespace {

constexpr size_t kLoggedBytes = 80;

}  // namespace

std::string Wire(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string Quoted(std::string_view text) {
  bool cut = text.size() > kLoggedBytes;
  nlohmann::json shown = std::string(text.substr(0, kLoggedBytes));
  // ensure_ascii: control characters and every non-ASCII byte become escapes.
  return shown.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + (cut ? "…" : "");
}

std::string StringMember(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace qv::signal_server
