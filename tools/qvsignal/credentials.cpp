#include "qvsignal/credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "qvsignal/admission.h"

namespace qv::signal_server {
namespace {

std::string Base64Url(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string Mac(std::string_view secret, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
  return Base64Url(digest, size);
}

}  // namespace

std::string AgentCredential(std::string_view secret, std::string_view agent_id) {
  return Mac(secret, "agent\n" + std::string(agent_id));
}

std::string PoolCredential(std::string_view secret, std::string_view pool) {
  return Mac(secret, "pool\n" + std::string(pool));
}

std::string ClaimCredential(std::string_view secret, std::string_view pool) {
  return Mac(secret, "claim\n" + std::string(pool));
}

std::string ViewerTicket(std::string_view secret, std::string_view agent_id, int64_t expiry) {
  std::string expiry_text = std::to_string(expiry);
  return expiry_text + "." + Mac(secret, "viewer\n" + std::string(agent_id) + "\n" + expiry_text);
}

Status CheckTicket(std::string_view secret, std::string_view agent_id, std::string_view ticket,
                   int64_t now) {
  if (ticket.empty()) return Fail("no ticket");
  size_t dot = ticket.find('.');
  std::string_view expiry_text = ticket.substr(0, dot);
  int64_t expiry = 0;
  auto [end, ec] =
      std::from_chars(expiry_text.data(), expiry_text.data() + expiry_text.size(), expiry);
  // Digits only: "+5" or "05" would be another text under the same expiry.
  bool canonical = ec == std::errc() && end == expiry_text.data() + expiry_text.size() &&
                   expiry_text == std::to_string(expiry);
  if (dot == std::string_view::npos || !canonical ||
      !TokenMatches(ticket, ViewerTicket(secret, agent_id, expiry))) {
    return Fail("wrong ticket");
  }
  if (expiry <= now) return Fail("expired ticket");
  return {};
}

}  // namespace qv::signal_server
