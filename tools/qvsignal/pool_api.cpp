#include "qvsignal/pool_api.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "qvsignal/admission.h"
#include "qvsignal/credentials.h"
#include "qvsignal/wire.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;

constexpr std::string_view kPools = "/api/pools/";
constexpr std::string_view kBearer = "Bearer ";

ApiResponse Error(unsigned status, const char* why) {
  return {status, json({{"error", why}}).dump() + "\n"};
}

int64_t SecondsFromNow(std::chrono::seconds later) {
  auto at = std::chrono::system_clock::now() + later;
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

bool IsApiPath(std::string_view target) { return target.starts_with("/api/"); }

void ServePoolApi(const ApiRequest& request, Relay& relay, const PoolApiSettings& settings,
                  SignalMetrics& metrics, std::function<void(ApiResponse)> done) {
  auto refuse = [&](unsigned status, const char* why) {
    metrics.claims.For("refused").Add();
    done(Error(status, why));
  };
  std::string_view path = request.target.substr(0, request.target.find('?'));
  if (!path.starts_with(kPools)) return refuse(404, "no such endpoint");
  std::string_view rest = path.substr(kPools.size());
  const bool claim = rest.ends_with("/claim");
  const std::string pool(claim ? rest.substr(0, rest.size() - 6) : rest);
  if (!IsPoolName(pool)) return refuse(404, "no such endpoint");
  if (request.method != (claim ? "POST" : "GET")) return refuse(405, "method not allowed");
  std::string_view auth = request.authorization;
  if (!auth.starts_with(kBearer) ||
      !TokenMatches(auth.substr(kBearer.size()), ClaimCredential(settings.secret, pool))) {
    log::Printf("✗ refused %s with 401: wrong claim credential", Quoted(path).c_str());
    return refuse(401, "wrong claim credential");
  }
  if (!claim) {
    return relay.Count(pool, [done = std::move(done)](std::optional<PoolCount> count) {
      if (!count) return done(Error(503, "the pool cannot be counted now"));
      done({200, json({{"idle", count->idle}, {"busy", count->busy}}).dump() + "\n"});
    });
  }
  relay.Claim(pool, Relay::Clock::now(),
              [settings, &metrics, done = std::move(done)](std::optional<std::string> agent_id) {
                metrics.claims.For(agent_id ? "claimed" : "empty").Add();
                if (!agent_id) return done(Error(503, "no idle agent"));
                std::string ticket =
                    ViewerTicket(settings.secret, *agent_id, SecondsFromNow(settings.ticket_ttl));
                done({200, json({{"agent_id", *agent_id}, {"ticket", ticket}}).dump() + "\n"});
              });
}

}  // namespace qv::signal_server
