#include "qvsignal/options.h"

#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <string_view>

#include "cli/long_options.h"
#include "common/turn_url.h"
#include "qvsignal/admission.h"

namespace qv::signal_server {
namespace {

enum OptionId {
  kListen = 1,
  kCert,
  kKey,
  kSecretFile,
  kTokenFile,
  kPingInterval,
  kIssueAgentCredential,
  kIssueTicket,
  kTtl,
  kMaxLinks,
  kMaxPerAddress,
  kMaxOpening,
  kMaxMessage,
  kMaxQueued,
  kOffersPerMinute,
  kStunServer,
  kTurnServer,
  kTurnSecretFile,
  kTurnUsername,
  kTurnPasswordFile,
  kTurnTtl,
  kMetricsListen,
  kMetricsTokenFile,
  kRedis,
  kRedisPasswordFile,
  kPresenceTtl,
  kIssuePoolCredential,
  kIssueClaimCredential,
  kClaimTicketTtl,
  kClaimTimeout,
  kHelp
};

// Guessable secrets make every credential guessable.
constexpr size_t kMinSecretBytes = 16;

constexpr option kLongOptions[] = {
    {"listen", required_argument, nullptr, kListen},
    {"cert", required_argument, nullptr, kCert},
    {"key", required_argument, nullptr, kKey},
    {"secret-file", required_argument, nullptr, kSecretFile},
    {"token-file", required_argument, nullptr, kTokenFile},
    {"ping-interval", required_argument, nullptr, kPingInterval},
    {"issue-agent-credential", required_argument, nullptr, kIssueAgentCredential},
    {"issue-ticket", required_argument, nullptr, kIssueTicket},
    {"ttl", required_argument, nullptr, kTtl},
    {"max-links", required_argument, nullptr, kMaxLinks},
    {"max-per-address", required_argument, nullptr, kMaxPerAddress},
    {"max-opening", required_argument, nullptr, kMaxOpening},
    {"max-message", required_argument, nullptr, kMaxMessage},
    {"max-queued", required_argument, nullptr, kMaxQueued},
    {"offers-per-minute", required_argument, nullptr, kOffersPerMinute},
    {"stun-server", required_argument, nullptr, kStunServer},
    {"turn-server", required_argument, nullptr, kTurnServer},
    {"turn-secret-file", required_argument, nullptr, kTurnSecretFile},
    {"turn-username", required_argument, nullptr, kTurnUsername},
    {"turn-password-file", required_argument, nullptr, kTurnPasswordFile},
    {"turn-ttl", required_argument, nullptr, kTurnTtl},
    {"metrics-listen", required_argument, nullptr, kMetricsListen},
    {"metrics-token-file", required_argument, nullptr, kMetricsTokenFile},
    {"redis", required_argument, nullptr, kRedis},
    {"redis-password-file", required_argument, nullptr, kRedisPasswordFile},
    {"presence-ttl", required_argument, nullptr, kPresenceTtl},
    {"issue-pool-credential", required_argument, nullptr, kIssuePoolCredential},
    {"issue-claim-credential", required_argument, nullptr, kIssueClaimCredential},
    {"claim-ticket-ttl", required_argument, nullptr, kClaimTicketTtl},
    {"claim-timeout", required_argument, nullptr, kClaimTimeout},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// "host:port" for the option named option, where host may be a bracketed IPv6 address.
Status ParseListen(const char* option, std::string_view text, std::string& address,
                   uint16_t& port_number) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Fail(Sprintf("--%s wants ADDRESS:PORT", option));
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  if (ec) {
    return Fail(
        Sprintf("--%s: \"%.*s\" is not an IP address", option, int(host.size()), host.data()));
  }
  auto port =
      cli::ParseWholeNumber(Sprintf("%s port", option).c_str(), text.substr(colon + 1), 0, 65535);
  if (!port) return std::unexpected(port.error());
  address = std::string(host);
  port_number = static_cast<uint16_t>(*port);
  return {};
}

// "host:port" or "redis://host:port"; the host a name or an address, bracketed when IPv6.
Status ParseRedis(std::string_view text, ServerOptions& options) {
  if (text.starts_with("redis://")) text.remove_prefix(8);
  if (text.ends_with("/")) text.remove_suffix(1);
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 ||
      text.find_first_of("/@?#") != std::string_view::npos) {
    return Fail("--redis wants HOST:PORT or redis://HOST:PORT");
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port = cli::ParseWholeNumber("redis port", text.substr(colon + 1), 1, 65535);
  if (!port) return std::unexpected(port.error());
  options.redis_host = std::string(host);
  options.redis_port = std::to_string(*port);
  return {};
}

Status SetSeconds(const char* name, std::string_view text, int64_t min, int64_t max,
                  std::chrono::seconds& seconds) {
  auto value = cli::ParseWholeNumber(name, text, min, max);
  if (!value) return std::unexpected(value.error());
  seconds = std::chrono::seconds(*value);
  return {};
}

Status SetCount(const char* name, std::string_view text, int64_t min, int64_t max, size_t& count) {
  auto value = cli::ParseWholeNumber(name, text, min, max);
  if (!value) return std::unexpected(value.error());
  count = static_cast<size_t>(*value);
  return {};
}

// A file's first line without its line end; what names the file in the error.
Result<std::string> ReadFirstLine(const std::string& path, const char* what) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    return Fail(Sprintf("cannot read the %s file \"%s\"", what, path.c_str()));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Status SetFromFile(const char* path, const char* what, std::string& value) {
  auto line = ReadFirstLine(path, what);
  if (!line) return std::unexpected(line.error());
  if (line->empty()) return Fail(Sprintf("the %s file \"%s\" has an empty first line", what, path));
  value = std::move(*line);
  return {};
}

Status ApplyIce(int id, const char* arg, IceSettings& ice) {
  switch (id) {
    case kStunServer:
      ice.stun_urls.emplace_back(arg);
      return {};
    case kTurnServer:
      ice.turn_urls.emplace_back(arg);
      return {};
    case kTurnSecretFile:
      return SetFromFile(arg, "TURN secret", ice.turn_secret);
    case kTurnUsername:
      ice.turn_username = arg;
      return {};
    case kTurnPasswordFile:
      return SetFromFile(arg, "TURN password", ice.turn_password);
    case kTurnTtl: {
      auto seconds = cli::ParseWholeNumber("turn-ttl", arg, 1, 366 * 24 * 3600);
      if (!seconds) return std::unexpected(seconds.error());
      ice.turn_ttl = std::chrono::seconds(*seconds);
      return {};
    }
    default:
      return Fail("unknown option (see --help)");
  }
}

// The replicas' and the pools' options.
Status ApplyScale(int id, const char* arg, ServerOptions& options) {
  switch (id) {
    case kRedis:
      return ParseRedis(arg, options);
    case kRedisPasswordFile:
      return SetFromFile(arg, "Redis password", options.redis_password);
    case kPresenceTtl:
      return SetSeconds("presence-ttl", arg, 3, 3600, options.presence_ttl);
    case kIssuePoolCredential:
    case kIssueClaimCredential:
      // An empty name would mean "serve" instead of "print".
      if (!IsPoolName(arg)) return Fail("a pool's name is 1 to 63 letters, digits and '-'");
      (id == kIssuePoolCredential ? options.issue_pool_credential
                                  : options.issue_claim_credential) = arg;
      return {};
    case kClaimTicketTtl:
      return SetSeconds("claim-ticket-ttl", arg, 1, 366 * 24 * 3600, options.claim_ticket_ttl);
    case kClaimTimeout:
      return SetSeconds("claim-timeout", arg, 1, 24 * 3600, options.claim_timeout);
    default:
      return Fail("unknown option (see --help)");
  }
}

Status Apply(int id, const char* arg, ServerOptions& options) {
  // The ICE options are numbered together, from kStunServer to kTurnTtl.
  if (id >= kStunServer && id <= kTurnTtl) return ApplyIce(id, arg, options.ice);
  switch (id) {
    case kListen:
      return ParseListen("listen", arg, options.address, options.port);
    case kMetricsListen:
      return ParseListen("metrics-listen", arg, options.metrics_address, options.metrics_port);
    case kMetricsTokenFile:
      return SetFromFile(arg, "metrics token", options.metrics_token);
    case kCert:
      options.cert_file = arg;
      return {};
    case kKey:
      options.key_file = arg;
      return {};
    case kSecretFile: {
      auto secret = ReadSecretFile(arg);
      if (!secret) return std::unexpected(secret.error());
      options.secret = std::move(*secret);
      return {};
    }
    case kTokenFile:
      // One token for agents and viewers alike let any page's holder register as any agent.
      return Fail(
          "--token-file is gone: give --secret-file, and give agents their credential "
          "and viewers a ticket (see --help)");
    case kPingInterval: {
      auto seconds = cli::ParseWholeNumber("ping-interval", arg, 1, 3600);
      if (!seconds) return std::unexpected(seconds.error());
      options.ping_interval = std::chrono::seconds(*seconds);
      return {};
    }
    case kIssueAgentCredential:
      options.issue_agent_credential = arg;
      return {};
    case kIssueTicket:
      options.issue_ticket = arg;
      return {};
    case kTtl: {
      auto seconds = cli::ParseWholeNumber("ttl", arg, 1, 366 * 24 * 3600);
      if (!seconds) return std::unexpected(seconds.error());
      options.ticket_ttl = std::chrono::seconds(*seconds);
      return {};
    }
    case kMaxLinks:
      return SetCount("max-links", arg, 1, 1 << 20, options.max_links);
    case kMaxPerAddress:
      return SetCount("max-per-address", arg, 1, 1 << 20, options.max_per_address);
    case kMaxOpening:
      return SetCount("max-opening", arg, 1, 1 << 20, options.max_opening);
    case kMaxMessage:
      return SetCount("max-message", arg, 4096, 16 << 20, options.max_message);
    case kMaxQueued:
      return SetCount("max-queued", arg, 4096, 1 << 30, options.max_queued);
    case kOffersPerMinute: {
      auto count = cli::ParseWholeNumber("offers-per-minute", arg, 1, 6000);
      if (!count) return std::unexpected(count.error());
      options.offers_per_minute = static_cast<int>(*count);
      return {};
    }
    case kHelp:
      options.help = true;
      return {};
    default:
      return ApplyScale(id, arg, options);
  }
}

bool IsLoopback(const std::string& address) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(address, ec);
  // Text that is not an address counts as not loopback, which leads Check to demand TLS.
  return !ec && ip.is_loopback();
}

// Each URL in a form the browser reads; the URL is never echoed, since an operator who wrote a
// password into it would find it in the error.
Status CheckUrls(const char* option, const std::vector<std::string>& urls,
                 Status (*validate)(std::string_view)) {
  for (size_t i = 0; i < urls.size(); ++i) {
    Status valid = urls[i].find('@') != std::string::npos
                       ? Fail(
                             "credentials belong in --turn-username and --turn-password-file or "
                             "--turn-secret-file, not in the URL")
                       : validate(urls[i]);
    if (!valid) {
      const std::string format = Sprintf("--%s %zu of %zu: %%s", option, i + 1, urls.size());
      return Wrap(format.c_str(), std::move(valid).error());
    }
  }
  return {};
}

Status CheckTurnCredentials(const IceSettings& ice) {
  const bool secret = !ice.turn_secret.empty();
  const bool password = !ice.turn_password.empty();
  if (ice.turn_urls.empty()) {
    if (secret || password || !ice.turn_username.empty() || ice.turn_ttl) {
      return Fail("TURN credentials or --turn-ttl without --turn-server");
    }
    return {};
  }
  if (secret && password) {
    return Fail("--turn-secret-file and --turn-password-file: one or the other");
  }
  if (secret && !ice.turn_username.empty()) {
    return Fail(
        "--turn-username goes with --turn-password-file: with --turn-secret-file each "
        "page's user name is the agent it watches");
  }
  if (ice.turn_ttl && !secret) return Fail("--turn-ttl goes with --turn-secret-file");
  if (!secret && (!password || ice.turn_username.empty())) {
    return Fail(
        "--turn-server needs --turn-username with --turn-password-file, or "
        "--turn-secret-file");
  }
  return {};
}

Status CheckIce(const IceSettings& ice) {
  QV_RETURN_IF_ERROR(CheckUrls("stun-server", ice.stun_urls, ValidateStunUrl));
  QV_RETURN_IF_ERROR(CheckUrls("turn-server", ice.turn_urls, ValidateTurnUrl));
  return CheckTurnCredentials(ice);
}

// Metrics name the agents' load and the server's refusals: beyond this machine only for a scraper
// that holds the token.
Status CheckMetrics(const ServerOptions& options) {
  if (options.metrics_address.empty()) {
    if (!options.metrics_token.empty())
      return Fail("--metrics-token-file without --metrics-listen");
    return {};
  }
  if (options.metrics_token.empty() && !IsLoopback(options.metrics_address)) {
    return Fail("--metrics-listen on an address other than loopback needs --metrics-token-file");
  }
  return {};
}

Status Check(const ServerOptions& options) {
  if (options.cert_file.empty() != options.key_file.empty()) {
    return Fail("--cert and --key go together");
  }
  if (!options.tls() && !IsLoopback(options.address)) {
    return Fail("plain WebSocket only on a loopback address: give --cert and --key");
  }
  if (options.secret.empty()) return Fail("--secret-file is required");
  if (!options.issue_agent_credential.empty() && !options.issue_ticket.empty()) {
    return Fail("--issue-agent-credential and --issue-ticket: one at a time");
  }
  QV_RETURN_IF_ERROR(CheckMetrics(options));
  int issues = !options.issue_agent_credential.empty() + !options.issue_ticket.empty() +
               !options.issue_pool_credential.empty() + !options.issue_claim_credential.empty();
  if (issues > 1) {
    return Fail(
        "--issue-agent-credential, --issue-pool-credential, --issue-claim-credential and "
        "--issue-ticket: one at a time");
  }
  if (!options.redis_password.empty() && !options.redis()) {
    return Fail("--redis-password-file goes with --redis");
  }
  return CheckIce(options.ice);
}

}  // namespace

Result<std::string> ReadSecretFile(const std::string& path) {
  auto secret = ReadFirstLine(path, "secret");
  if (!secret) return std::unexpected(secret.error());
  if (secret->size() < kMinSecretBytes) {
    return Fail(Sprintf("the secret file \"%s\" holds fewer than %zu bytes", path.c_str(),
                        kMinSecretBytes));
  }
  return secret;
}

Result<ServerOptions> ParseOptions(int argc, char** argv) {
  ServerOptions options;
  QV_RETURN_IF_ERROR(cli::ScanLongOptions(
      argc, argv, kLongOptions, [&](int id, const char* arg) { return Apply(id, arg, options); }));
  if (options.help) return options;
  QV_RETURN_IF_ERROR(Check(options));
  return options;
}

std::string Usage() {
  return "Usage: qvsignal --secret-file FILE [options]\n"
         "       qvsignal --secret-file FILE --issue-agent-credential ID\n"
         "       qvsignal --secret-file FILE --issue-ticket ID [--ttl SECS]\n"
         "       qvsignal --secret-file FILE --issue-pool-credential POOL\n"
         "       qvsignal --secret-file FILE --issue-claim-credential POOL\n"
         "Relays WebRTC offers and answers between viewer pages and agents.\n"
         "Agents connect on /ws/agent?id=ID with \"Authorization: Bearer CREDENTIAL\",\n"
         "viewers on /ws/viewer?agent=ID&ticket=TICKET.\n"
         "  --listen ADDR:PORT    where to listen (default 127.0.0.1:8443)\n"
         "  --cert FILE           TLS certificate chain (PEM); with --key: TLS 1.3 only\n"
         "  --key FILE            TLS private key (PEM); without both: plain, loopback only\n"
         "  --secret-file FILE    first line (16 bytes or more): the secret whence agent\n"
         "                        credentials and viewer tickets are derived\n"
         "  --ping-interval SECS  ping agents this often, 1..3600 (default 20); an agent silent\n"
         "                        for three intervals is dropped\n"
         "  --issue-agent-credential ID\n"
         "                        print the credential of agent ID (its -session-token) and stop\n"
         "  --issue-ticket ID     print a viewer ticket for agent ID and stop\n"
         "  --ttl SECS            the ticket's lifetime, 1..31622400 (default 43200)\n"
         "Limits against load (defaults in brackets):\n"
         "  --max-links N         links at once, lowered to fit the descriptor limit (4096)\n"
         "  --max-per-address N   links from one client address (64)\n"
         "  --max-opening N       links not yet a WebSocket; a new one closes the oldest (256)\n"
         "  --max-message BYTES   longest message; a longer one ends its link (65536)\n"
         "  --max-queued BYTES    bytes waiting for a link to read them; more drop it (1048576)\n"
         "  --offers-per-minute N offers per viewer; beyond, the server answers them with an\n"
         "                        error (30, all at once at most)\n"
         "ICE servers given to every viewer page as its link opens (none: it keeps its own):\n"
         "  --stun-server URL     stun:HOST[:PORT]; repeatable\n"
         "  --turn-server URL     turn:HOST[:PORT][?transport=udp|tcp] or turns:HOST[:PORT];\n"
         "                        repeatable; with the credentials below\n"
         "  --turn-secret-file FILE\n"
         "                        first line: the relay's REST secret (coturn's\n"
         "                        static-auth-secret); each page gets a credential of its own,\n"
         "                        user \"<expiry>:<agent id>\", that expires after --turn-ttl\n"
         "  --turn-ttl SECS       those credentials' lifetime, 1..31622400 (default 3600)\n"
         "  --turn-username USER  static credentials instead, with\n"
         "  --turn-password-file FILE\n"
         "                        first line: USER's password, given to every page\n"
         "Metrics in the Prometheus text format, on a plain-HTTP listener of their own:\n"
         "  --metrics-listen ADDR:PORT\n"
         "                        serve GET /metrics there; a loopback address unless\n"
         "  --metrics-token-file FILE\n"
         "                        first line: the token a scraper sends as\n"
         "                        \"Authorization: Bearer TOKEN\"\n"
         "Several replicas and a warm pool:\n"
         "  --redis HOST:PORT     share agents with the other replicas through this Redis\n"
         "                        (or redis://HOST:PORT); without it this replica serves alone\n"
         "  --redis-password-file FILE\n"
         "                        first line: the password Redis wants (AUTH)\n"
         "  --presence-ttl SECS   how long the agents of a replica that died linger, 3..3600\n"
         "                        (default 10)\n"
         "  --issue-pool-credential POOL\n"
         "                        print the credential every member POOL-<suffix> registers\n"
         "                        with, and stop\n"
         "  --issue-claim-credential POOL\n"
         "                        print the credential of POST /api/pools/POOL/claim and\n"
         "                        GET /api/pools/POOL, and stop\n"
         "  --claim-ticket-ttl SECS\n"
         "                        the lifetime of the ticket a claim gives (default 300)\n"
         "  --claim-timeout SECS  a claimed member no viewer offered to within this long is\n"
         "                        idle again (default 120)\n"
         "  --help                show this text\n";
}

}  // namespace qv::signal_server
