// The signaling server's command line (GNU style): --listen, --cert, --key, --secret-file,
// --ping-interval, the limits against load (--max-links, --max-per-address, --max-opening,
// --max-message, --max-queued, --offers-per-minute), the ICE servers given to viewer pages
// (--stun-server, --turn-server, --turn-secret-file or --turn-username with
// --turn-password-file, --turn-ttl), the metrics listener (--metrics-listen,
// --metrics-token-file), the replicas' Redis (--redis, --redis-password-file, --presence-ttl),
// the pools (--claim-ticket-ttl, --claim-timeout), --help; and, instead of serving,
// --issue-agent-credential, --issue-pool-credential, --issue-claim-credential or
// --issue-ticket with --ttl. Stateless; parse on one thread (getopt
// keeps global state).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "qvsignal/ice_servers.h"

namespace qv::signal_server {

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8443;  // 0: any free port (tests)
  // TLS 1.3 with this certificate chain and key (PEM); both empty: plain WebSocket, which is
  // only allowed on a loopback address.
  std::string cert_file;
  std::string key_file;
  // Whence every agent credential and viewer ticket is derived (credentials.h).
  std::string secret;
  std::chrono::milliseconds ping_interval{std::chrono::seconds(20)};
  // Limits that keep the server serving under load from strangers.
  size_t max_links = 4096;         // lowered to what the descriptor limit leaves
  size_t max_per_address = 64;     // links from one client address
  size_t max_opening = 256;        // links not yet a WebSocket; the oldest gives way
  size_t max_message = 64 * 1024;  // bytes in one message; an offer is a few kilobytes
  size_t max_queued = 1 << 20;     // bytes waiting for a link that reads too slowly
  int offers_per_minute = 30;      // per viewer, all at once at most
  // Given to every viewer page as it opens; none: the pages keep their own.
  IceSettings ice;
  // Where the metrics listener serves GET /metrics; an empty address: no listener. Without a
  // token only a loopback address is allowed.
  std::string metrics_address;
  uint16_t metrics_port = 0;
  std::string metrics_token;  // a scraper's "Authorization: Bearer" value
  // Not empty: share agents with the other replicas through the Redis at host:port.
  std::string redis_host;
  std::string redis_port;
  std::string redis_password;                  // empty: no AUTH
  std::chrono::seconds presence_ttl{10};       // how long a dead replica's agents linger
  std::chrono::seconds claim_ticket_ttl{300};  // of the viewer ticket a claim gives
  std::chrono::seconds claim_timeout{120};     // a claimed member no viewer came for is idle again
  bool help = false;                           // print Usage() and stop
  // Not empty: print that agent id's credential, or a ticket for it valid for ticket_ttl, and stop.
  std::string issue_agent_credential;
  std::string issue_ticket;
  std::string issue_pool_credential;   // a pool's name
  std::string issue_claim_credential;  // a pool's name
  std::chrono::seconds ticket_ttl{std::chrono::hours(12)};

  bool tls() const { return !cert_file.empty(); }
  bool redis() const { return !redis_host.empty(); }
};

[[nodiscard]] Result<ServerOptions> ParseOptions(int argc, char** argv);
std::string Usage();

// The secret file's first line, without its line end; a secret shorter than 16 bytes is refused.
[[nodiscard]] Result<std::string> ReadSecretFile(const std::string& path);

}  // namespace qv::signal_server
