// The other replicas of the signaling server as the relay sees them: where an agent registered
// elsewhere is reached, who hears that an agent came or went, and the pools' shared idle and busy
// sets (redis_cluster.h is the one kind; without it the relay serves its own links alone). Every
// call, and every callback, on the server's one I/O thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qv::signal_server {

struct PoolCount {
  long long idle = 0;
  long long busy = 0;
};

class Cluster {
 public:
  virtual ~Cluster() = default;

  // This replica's id, unique among the replicas.
  virtual const std::string& replica() const = 0;
  // This replica holds agent_id now: its presence is kept, messages for it are heard, and every
  // replica hears it is ready (one that held it before closes its link).
  virtual void Hold(const std::string& agent_id) = 0;
  // No longer held here; announce: every replica hears the agent has gone (not after another
  // replica took it over).
  virtual void Release(const std::string& agent_id, bool announce) = 0;
  // To the replica holding agent_id; delivered(false) when no replica heard it.
  virtual void ToAgent(const std::string& agent_id, const nlohmann::json& message,
                       std::function<void(bool delivered)> done) = 0;
  virtual void ToReplica(const std::string& replica, const nlohmann::json& message) = 0;
  // Whether some replica holds agent_id; nullopt when that cannot be known now.
  virtual void Held(const std::string& agent_id, std::function<void(std::optional<bool>)> done) = 0;

  // A member of a pool is idle (claimable) or busy.
  virtual void SetIdle(const std::string& pool, const std::string& agent_id, bool idle) = 0;
  // A member that left: in neither set.
  virtual void Forget(const std::string& pool, const std::string& agent_id) = 0;
  // Takes one idle member that some replica holds and marks it busy; nullopt when none.
  virtual void Claim(const std::string& pool,
                     std::function<void(std::optional<std::string>)> done) = 0;
  virtual void Count(const std::string& pool,
                     std::function<void(std::optional<PoolCount>)> done) = 0;
};

// What the other replicas tell the relay.
class ClusterListener {
 public:
  virtual ~ClusterListener() = default;
  // A message for this replica: {"kind":"offer"|"answer"|"claimed"|"ready"|"gone",...}.
  virtual void FromCluster(const nlohmann::json& message) = 0;
  // Every few seconds while the other replicas are reachable.
  virtual void Refresh() = 0;
};

}  // namespace qv::signal_server
