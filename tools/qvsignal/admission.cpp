#include "qvsignal/admission.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "qvsignal/credentials.h"

namespace qv::signal_server {
namespace {

constexpr std::string_view kAgentPath = "/ws/agent";
constexpr std::string_view kViewerPath = "/ws/viewer";
constexpr std::string_view kBearer = "Bearer ";

std::array<unsigned char, SHA256_DIGEST_LENGTH> Digest(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign counts only with two hex digits after it, otherwise it is kept as it stands:
// "%2F" becomes 2 * 16 + 15 = 47, a slash, while "%zz" and a trailing "%4" come through unchanged.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view Path(std::string_view target) { return target.substr(0, target.find('?')); }

// The pool whose credential token is, for an id "<pool>-<suffix>"; empty when none. Every split
// at a '-' is tried, since a pool's name may hold one too.
std::string PoolOf(std::string_view id, std::string_view token, std::string_view secret) {
  for (size_t dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
    std::string_view pool = id.substr(0, dash);
    if (IsPoolName(pool) && IsPoolName(id.substr(dash + 1)) &&
        TokenMatches(token, PoolCredential(secret, pool))) {
      return std::string(pool);
    }
  }
  return {};
}

std::unexpected<Refusal> Refuse(unsigned status, std::string reason) {
  return std::unexpected(Refusal{status, std::move(reason)});
}

}  // namespace

bool IsPoolName(std::string_view text) {
  constexpr size_t kMaxName = 63;  // a DNS label, as a Kubernetes pod name is
  return !text.empty() && text.size() <= kMaxName &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

bool TokenMatches(std::string_view given, std::string_view expected) {
  // Equal-length digests: neither the length nor the first differing byte shows in the time.
  auto a = Digest(given);
  auto b = Digest(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string QueryParam(std::string_view target, std::string_view name) {
  size_t start = target.find('?');
  if (start == std::string_view::npos) return {};
  std::string_view query = target.substr(start + 1);
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    size_t eq = pair.find('=');
    // Names are decoded before the comparison too, and the first match wins: later values of a
    // repeated parameter are not looked at.
    if (PercentDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

std::expected<Admission, Refusal> Admit(const OpeningRequest& request, std::string_view secret,
                                        int64_t now) {
  std::string_view path = Path(request.target);
  if (path != kAgentPath && path != kViewerPath) return Refuse(404, "no such endpoint");
  if (!request.websocket_upgrade) return Refuse(426, "a WebSocket upgrade is expected");
  if (path == kAgentPath) {
    std::string id = QueryParam(request.target, "id");
    std::string_view auth = request.authorization;
    bool bearer = auth.starts_with(kBearer);
    if (!bearer) return Refuse(401, "no bearer token");
    if (id.empty()) return Refuse(400, "no agent id");
    std::string_view token = auth.substr(kBearer.size());
    if (TokenMatches(token, AgentCredential(secret, id))) return Admission{Role::kAgent, id};
    std::string pool = PoolOf(id, token, secret);
    if (pool.empty()) return Refuse(401, "wrong agent credential");
    return Admission{Role::kAgent, std::move(id), std::move(pool)};
  }
  std::string agent = QueryParam(request.target, "agent");
  if (agent.empty()) return Refuse(400, "no agent named");
  if (auto ticket = CheckTicket(secret, agent, QueryParam(request.target, "ticket"), now);
      !ticket) {
    return Refuse(401, ticket.error().message());
  }
  return Admission{Role::kViewer, std::move(agent)};
}

}  // namespace qv::signal_server
