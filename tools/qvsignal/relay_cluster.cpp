// The relay's side of the other replicas and of the pools (relay.h).
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "qvsignal/relay.h"
#include "qvsignal/wire.h"

namespace qv::signal_server {

using nlohmann::json;

void Relay::FromCluster(const json& message) {
  const std::string kind = StringMember(message, "kind");
  const std::string agent_id = StringMember(message, "agent_id");
  if (kind == "offer") return RemoteOffer(message);
  if (kind == "answer") return RemoteAnswer(message);
  if (kind == "claimed") return MarkClaimed(agent_id);
  if (kind == "ready") return RemoteEvent(agent_id, "agent-ready");
  if (kind == "gone") return RemoteEvent(agent_id, "agent-gone");
}

// An offer from a viewer on another replica; dropped unless the agent is still here (a replica
// that took it over hears the same offer).
void Relay::RemoteOffer(const json& message) {
  const std::string agent_id = StringMember(message, "agent_id");
  Entry* agent = RegisteredAgent(agent_id);
  auto agent_peer = agent ? agent->peer.lock() : nullptr;
  const std::string offer_id = StringMember(message, "offer_id");
  const std::string replica = StringMember(message, "replica");
  if (!agent_peer || offer_id.empty() || replica.empty()) return;
  json offer = {
      {"type", "webrtc-offer"}, {"sdp", StringMember(message, "sdp")}, {"offer_id", offer_id}};
  if (std::string session = StringMember(message, "session_id"); !session.empty()) {
    offer["session_id"] = session;
  }
  log::Printf("→ offer of a viewer on replica %s to agent %s", Quoted(replica).c_str(),
              Quoted(agent_id).c_str());
  SendOffer(*agent, *agent_peer, std::move(offer), {offer_id, {}, replica});
}

void Relay::RemoteAnswer(const json& message) {
  const std::string agent_id = StringMember(message, "agent_id");
  auto viewer = Offerer(StringMember(message, "offer_id"));
  if (!viewer) {
    log::Printf(
        "⚠️ answer of agent %s to an offer that its viewer no longer waits for: dropped",
        Quoted(agent_id).c_str());
    metrics_.answers_dropped.Add();
    return;
  }
  // Answered: a second copy of the answer (Redis delivers each publication once, but a replica
  // could send one twice) finds no offer waiting.
  peers_.at(viewer.get()).latest_offer.clear();
  json answer = message;
  answer.erase("kind");
  answer.erase("offer_id");
  answer["type"] = "webrtc-answer";
  log::Printf("→ answer of agent %s to its viewer", Quoted(agent_id).c_str());
  metrics_.answers_relayed.Add();
  viewer->Send(Wire(answer));
}

std::shared_ptr<Peer> Relay::Offerer(const std::string& offer_id) {
  if (offer_id.empty()) return nullptr;
  for (auto& [key, entry] : peers_) {
    if (entry.role == Role::kViewer && entry.latest_offer == offer_id) return entry.peer.lock();
  }
  return nullptr;
}

// The agent registered afresh on another replica: the link here is the older one.
void Relay::TakenOver(const std::string& agent_id) {
  Entry* agent = RegisteredAgent(agent_id);
  if (!agent) return;
  log::Printf("⚠️ agent %s registered again on another replica: the older link is closed",
              Quoted(agent_id).c_str());
  agent->registered = false;
  metrics_.agents_registered.Add(-1);
  agents_.erase(agent_id);
  cluster_->Release(agent_id, /*announce=*/false);
  remote_agents_.insert(agent_id);
  if (auto peer = agent->peer.lock()) peer->Close();
}

// Another replica's agent came or went; one that registers there while it is registered here
// has taken its id over.
void Relay::RemoteEvent(const std::string& agent_id, std::string_view type) {
  if (type == "agent-ready" && RegisteredAgent(agent_id)) TakenOver(agent_id);
  if (RegisteredAgent(agent_id)) return;  // what viewers here know already
  if (type == "agent-ready") {
    if (!Watched(agent_id)) return;
    remote_agents_.insert(agent_id);
  } else if (remote_agents_.erase(agent_id) == 0) {
    return;  // its viewers here heard so already
  }
  TellViewers(agent_id, type);
}

// An agent held elsewhere whose replica died leaves no "gone": its presence runs out instead.
void Relay::Refresh() {
  // The other replicas change the pools too; the metrics follow with each refresh.
  for (const std::string& pool : metrics_.pools.Pools()) SamplePool(pool);
  std::erase_if(remote_agents_, [this](const std::string& id) { return !Watched(id); });
  // Over a copy: the answer may come at once and change the set.
  const std::set<std::string> watched = remote_agents_;
  for (const std::string& agent_id : watched) {
    cluster_->Held(agent_id, [this, agent_id](std::optional<bool> held) {
      if (held.value_or(true) || RegisteredAgent(agent_id)) return;
      if (remote_agents_.erase(agent_id) == 0) return;
      log::Printf("📡 agent %s gone with its replica", Quoted(agent_id).c_str());
      TellViewers(agent_id, "agent-gone");
    });
  }
}

void Relay::Claim(const std::string& pool, Clock::time_point now,
                  std::function<void(std::optional<std::string>)> done) {
  if (cluster_) {
    cluster_->Claim(pool, [this, done = std::move(done)](std::optional<std::string> agent_id) {
      // Its replica (this one, perhaps) starts the claim's clock.
      if (agent_id)
        cluster_->ToAgent(*agent_id, {{"kind", "claimed"}, {"agent_id", *agent_id}}, [](bool) {});
      done(std::move(agent_id));
    });
    return SamplePool(pool);
  }
  for (auto& [id, key] : agents_) {
    Entry& agent = peers_.at(key);
    if (agent.pool != pool || agent.busy) continue;
    agent.busy = true;
    agent.claim_expiry = now + claim_timeout_;
    log::Printf("✓ pool %s: agent %s claimed", Quoted(pool).c_str(), Quoted(id).c_str());
    SamplePool(pool);
    return done(id);
  }
  SamplePool(pool);
  done(std::nullopt);
}

void Relay::MarkClaimed(const std::string& agent_id) {
  Entry* agent = RegisteredAgent(agent_id);
  if (!agent || agent->pool.empty()) return;
  SetIdle(*agent, false);
  agent->claim_expiry = Clock::now() + claim_timeout_;
  log::Printf("✓ pool %s: agent %s claimed", Quoted(agent->pool).c_str(), Quoted(agent_id).c_str());
}

void Relay::Count(const std::string& pool, std::function<void(std::optional<PoolCount>)> done) {
  auto keep = [this, pool, done = std::move(done)](std::optional<PoolCount> count) {
    if (count) metrics_.pools.Set(pool, *count);
    done(count);
  };
  if (cluster_) return cluster_->Count(pool, std::move(keep));
  PoolCount count;
  for (auto& [id, key] : agents_) {
    const Entry& agent = peers_.at(key);
    if (agent.pool == pool) ++(agent.busy ? count.busy : count.idle);
  }
  keep(count);
}

void Relay::SamplePool(const std::string& pool) {
  Count(pool, [](std::optional<PoolCount>) {});
}

void Relay::ExpireClaims(Clock::time_point now) {
  for (auto& [id, key] : agents_) {
    Entry& agent = peers_.at(key);
    if (!agent.claim_expiry || now < *agent.claim_expiry) continue;
    log::Printf("⚠️ pool %s: no viewer came for agent %s: idle again",
                Quoted(agent.pool).c_str(), Quoted(id).c_str());
    metrics_.claim_timeouts.Add();
    SetIdle(agent, true);
  }
}

void Relay::SetIdle(Entry& agent, bool idle) {
  agent.busy = !idle;
  agent.claim_expiry.reset();
  if (cluster_) cluster_->SetIdle(agent.pool, agent.agent_id, idle);
  SamplePool(agent.pool);
}

}  // namespace qv::signal_server
