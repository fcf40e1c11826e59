#include "qvsignal/redis_cluster.h"

#include <nlohmann/json.hpp>
#include <random>

#include "common/log.h"
#include "common/strings.h"
#include "qvsignal/wire.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;

// How long after an outage the next try comes.
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr char kEvents[] = "qv:events";

// Deletes the presence key only while it names this replica: another one may hold the id now.
constexpr char kReleaseScript[] =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end "
    "return 0";
// Pops idle members until one that a replica holds (a dead replica's members linger in the set
// until then), and marks it busy; in one step, so that two claims never get the same member.
constexpr char kClaimScript[] =
    "while true do "
    "local id = redis.call('SPOP', KEYS[1]) "
    "if not id then return false end "
    "if redis.call('EXISTS', 'qv:agent:' .. id) == 1 then "
    "redis.call('SADD', KEYS[2], id) return id end "
    "end";
// Counts the members that a replica holds, and drops the others.
constexpr char kCountScript[] =
    "local n = {0, 0} "
    "for i, key in ipairs(KEYS) do "
    "for _, id in ipairs(redis.call('SMEMBERS', key)) do "
    "if redis.call('EXISTS', 'qv:agent:' .. id) == 1 then n[i] = n[i] + 1 "
    "else redis.call('SREM', key, id) end "
    "end end "
    "return n";

std::string NewReplicaId() {
  std::random_device random;
  std::uniform_int_distribution<uint32_t> digits;
  return Sprintf("%08x%04x", digits(random), digits(random) & 0xffff);
}

std::string PresenceKey(const std::string& agent_id) { return "qv:agent:" + agent_id; }
std::string AgentChannel(const std::string& agent_id) { return "qv:to-agent:" + agent_id; }
std::string ReplicaChannel(const std::string& replica) { return "qv:to-replica:" + replica; }
std::string IdleKey(const std::string& pool) { return "qv:pool:" + pool + ":idle"; }
std::string BusyKey(const std::string& pool) { return "qv:pool:" + pool + ":busy"; }

}  // namespace

RedisCluster::RedisCluster(boost::asio::io_context& io, RedisSettings settings,
                           ClusterListener& listener)
    : io_(io),
      settings_(std::move(settings)),
      listener_(listener),
      replica_(NewReplicaId()),
      retry_timer_(io),
      refresh_timer_(io) {}

RedisCluster::~RedisCluster() { Stop(); }

void RedisCluster::Start() { Connect(); }

void RedisCluster::Stop() {
  stopped_ = true;
  up_ = false;
  retry_timer_.cancel();
  refresh_timer_.cancel();
  if (commands_) commands_->Close();
  if (subscriber_) subscriber_->Close();
}

void RedisCluster::Connect() {
  if (stopped_) return;
  commands_ = std::make_shared<RedisConnection>(io_, settings_.address, settings_.password);
  subscriber_ = std::make_shared<RedisConnection>(io_, settings_.address, settings_.password);
  subscriber_->OnPush([this](const RedisReply& reply) { OnMessage(reply); });
  connecting_ = 2;
  for (auto* connection : {&commands_, &subscriber_}) {
    (*connection)->OnDown([this](const std::string& why) { Down(why); });
    (*connection)->Connect([this] {
      if (--connecting_ == 0) Up();
    });
  }
}

void RedisCluster::Up() {
  up_ = true;
  Subscribe(kEvents);
  for (const auto& agent_id : held_) {
    Subscribe(AgentChannel(agent_id));
    WritePresence(agent_id);
  }
  for (const auto& [agent_id, member] : members_) WritePool(member.pool, agent_id, member.idle);
  for (const auto& agent_id : std::exchange(unannounced_, {})) Announce(agent_id);
  // Said once Redis has confirmed the last subscription, by when it confirmed all of them.
  Subscribe(ReplicaChannel(replica_), [this] {
    if (outage_logged_) {
      log::Printf("✓ redis: reachable again at %s:%s: %zu agents of this replica shared again",
                  settings_.address.host.c_str(), settings_.address.port.c_str(), held_.size());
    } else if (!connected_once_) {
      log::Printf("✓ redis: connected to %s:%s as replica %s", settings_.address.host.c_str(),
                  settings_.address.port.c_str(), replica_.c_str());
    }
    outage_logged_ = false;
    connected_once_ = true;
  });
  RefreshLater();
}

void RedisCluster::Down(const std::string& why) {
  if (stopped_ || !commands_) return;
  up_ = false;
  refresh_timer_.cancel();
  // Their waiting handlers hear of the failure now, and find the cluster down.
  auto commands = std::exchange(commands_, nullptr);
  auto subscriber = std::exchange(subscriber_, nullptr);
  commands->Close();
  subscriber->Close();
  if (!outage_logged_) {
    log::Printf(
        "⚠️ redis: unreachable (%s:%s: %s); links on this replica keep working, offers "
        "to agents on other replicas fail until it is back",
        settings_.address.host.c_str(), settings_.address.port.c_str(), why.c_str());
    outage_logged_ = true;
  }
  retry_timer_.expires_after(kRetryInterval);
  retry_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Connect();
  });
}

void RedisCluster::RefreshLater() {
  refresh_timer_.expires_after(settings_.presence_ttl / 3);
  refresh_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || !up_) return;
    for (const auto& agent_id : held_) WritePresence(agent_id);
    listener_.Refresh();
    RefreshLater();
  });
}

void RedisCluster::Subscribe(const std::string& channel, std::function<void()> then) {
  subscriber_->Command({"SUBSCRIBE", channel}, [then = std::move(then)](const auto& reply) {
    if (reply && !reply->error() && then) then();
  });
}

void RedisCluster::OnMessage(const RedisReply& reply) {
  json message = json::parse(reply.elements[2].text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) {
    log::Printf("⚠️ redis: unreadable message on %s: dropped",
                Quoted(reply.elements[1].text).c_str());
    return;
  }
  // What this replica said to all, it knows already.
  auto from = message.find("replica");
  if (reply.elements[1].text == kEvents && from != message.end() && *from == replica_) return;
  listener_.FromCluster(message);
}

void RedisCluster::Publish(const std::string& channel, const json& message,
                           std::function<void(bool)> done) {
  if (!up_) {
    if (done) done(false);
    return;
  }
  commands_->Command({"PUBLISH", channel, message.dump()},
                     [done = std::move(done)](const std::optional<RedisReply>& reply) {
                       if (done) done(reply && reply->integer > 0);
                     });
}

void RedisCluster::WritePresence(const std::string& agent_id) {
  commands_->Command({"SET", PresenceKey(agent_id), replica_, "EX",
                      std::to_string(settings_.presence_ttl.count())});
}

void RedisCluster::Announce(const std::string& agent_id) {
  Publish(kEvents, {{"kind", "ready"}, {"agent_id", agent_id}, {"replica", replica_}});
}

void RedisCluster::Hold(const std::string& agent_id) {
  held_.insert(agent_id);
  if (!up_) {
    unannounced_.insert(agent_id);
    return;
  }
  WritePresence(agent_id);
  // Told once its offers can reach it: a viewer elsewhere may offer at once.
  Subscribe(AgentChannel(agent_id), [this, agent_id] {
    if (held_.contains(agent_id)) Announce(agent_id);
  });
}

void RedisCluster::Release(const std::string& agent_id, bool announce) {
  held_.erase(agent_id);
  unannounced_.erase(agent_id);
  if (!up_) return;
  subscriber_->Command({"UNSUBSCRIBE", AgentChannel(agent_id)});
  commands_->Command({"EVAL", kReleaseScript, "1", PresenceKey(agent_id), replica_});
  if (announce) Publish(kEvents, {{"kind", "gone"}, {"agent_id", agent_id}, {"replica", replica_}});
}

void RedisCluster::ToAgent(const std::string& agent_id, const json& message,
                           std::function<void(bool)> done) {
  Publish(AgentChannel(agent_id), message, std::move(done));
}

void RedisCluster::ToReplica(const std::string& replica, const json& message) {
  Publish(ReplicaChannel(replica), message);
}

void RedisCluster::Held(const std::string& agent_id,
                        std::function<void(std::optional<bool>)> done) {
  if (!up_) return done(std::nullopt);
  commands_->Command({"EXISTS", PresenceKey(agent_id)},
                     [done = std::move(done)](const std::optional<RedisReply>& reply) {
                       if (!reply || reply->error()) return done(std::nullopt);
                       done(reply->integer > 0);
                     });
}

void RedisCluster::SetIdle(const std::string& pool, const std::string& agent_id, bool idle) {
  members_[agent_id] = {pool, idle};
  if (up_) WritePool(pool, agent_id, idle);
}

void RedisCluster::WritePool(const std::string& pool, const std::string& agent_id, bool idle) {
  commands_->Command({"SREM", idle ? BusyKey(pool) : IdleKey(pool), agent_id});
  commands_->Command({"SADD", idle ? IdleKey(pool) : BusyKey(pool), agent_id});
}

void RedisCluster::Forget(const std::string& pool, const std::string& agent_id) {
  members_.erase(agent_id);
  if (!up_) return;
  commands_->Command({"SREM", IdleKey(pool), agent_id});
  commands_->Command({"SREM", BusyKey(pool), agent_id});
}

void RedisCluster::Claim(const std::string& pool,
                         std::function<void(std::optional<std::string>)> done) {
  if (!up_) return done(std::nullopt);
  commands_->Command({"EVAL", kClaimScript, "2", IdleKey(pool), BusyKey(pool)},
                     [done = std::move(done)](const std::optional<RedisReply>& reply) {
                       if (!reply || reply->type != RedisReply::Type::kString) {
                         return done(std::nullopt);
                       }
                       done(reply->text);
                     });
}

void RedisCluster::Count(const std::string& pool,
                         std::function<void(std::optional<PoolCount>)> done) {
  if (!up_) return done(std::nullopt);
  commands_->Command({"EVAL", kCountScript, "2", IdleKey(pool), BusyKey(pool)},
                     [done = std::move(done)](const std::optional<RedisReply>& reply) {
                       if (!reply || reply->elements.size() != 2) return done(std::nullopt);
                       done(PoolCount{reply->elements[0].integer, reply->elements[1].integer});
                     });
}

}  // namespace qv::signal_server
