// The other replicas through one Redis (cluster.h): presence keys, pub/sub channels and the
// pools' sets. Keys and channels:
//   qv:agent:<id>        the replica that holds agent <id>; expires unless refreshed
//   qv:to-agent:<id>     channel of messages for agent <id>, heard by the replica holding it
//   qv:to-replica:<rid>  channel of answers for the viewers on replica <rid>
//   qv:events            channel every replica hears: agents ready (a take-over, where the
//                        agent was held before) and gone
//   qv:pool:<pool>:idle, qv:pool:<pool>:busy   the pool's members
// Two connections: one for commands, one for subscriptions. When Redis cannot be reached, one
// log line says so, messages for other replicas fail at once (never queue) and the links on this
// replica go on; when it is back, a second line says so, and the subscriptions, presence keys and
// pool sets of this replica are written again. Runs on the server's I/O thread, which alone calls
// it; Stop before the I/O context ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "qvsignal/cluster.h"
#include "qvsignal/redis_connection.h"

namespace qv::signal_server {

struct RedisSettings {
  RedisAddress address;
  std::string password;  // empty: no AUTH
  // How long a replica's agents outlive it; presence is refreshed three times as often.
  std::chrono::seconds presence_ttl{10};
};

class RedisCluster : public Cluster {
 public:
  RedisCluster(boost::asio::io_context& io, RedisSettings settings, ClusterListener& listener);
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;
  ~RedisCluster() override;

  void Start();
  void Stop();

  const std::string& replica() const override { return replica_; }
  void Hold(const std::string& agent_id) override;
  void Release(const std::string& agent_id, bool announce) override;
  void ToAgent(const std::string& agent_id, const nlohmann::json& message,
               std::function<void(bool)> done) override;
  void ToReplica(const std::string& replica, const nlohmann::json& message) override;
  void Held(const std::string& agent_id, std::function<void(std::optional<bool>)> done) override;
  void SetIdle(const std::string& pool, const std::string& agent_id, bool idle) override;
  void Forget(const std::string& pool, const std::string& agent_id) override;
  void Claim(const std::string& pool,
             std::function<void(std::optional<std::string>)> done) override;
  void Count(const std::string& pool, std::function<void(std::optional<PoolCount>)> done) override;

 private:
  void Connect();
  void Up();
  void Down(const std::string& why);
  void RefreshLater();
  void Subscribe(const std::string& channel, std::function<void()> then = {});
  void OnMessage(const RedisReply& reply);
  void Publish(const std::string& channel, const nlohmann::json& message,
               std::function<void(bool)> done = {});
  void WritePresence(const std::string& agent_id);
  void WritePool(const std::string& pool, const std::string& agent_id, bool idle);
  void Announce(const std::string& agent_id);

  boost::asio::io_context& io_;
  const RedisSettings settings_;
  ClusterListener& listener_;
  const std::string replica_;
  std::shared_ptr<RedisConnection> commands_;
  std::shared_ptr<RedisConnection> subscriber_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer refresh_timer_;
  bool up_ = false;
  bool outage_logged_ = false;
  bool connected_once_ = false;
  bool stopped_ = false;
  int connecting_ = 0;                 // connections not up yet
  std::set<std::string> held_;         // agents held here
  std::set<std::string> unannounced_;  // held while Redis was away: ready not told yet
  struct Membership {
    std::string pool;
    bool idle;
  };
  std::map<std::string, Membership> members_;  // pool members held here, by agent id
};

}  // namespace qv::signal_server
