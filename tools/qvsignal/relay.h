// The relay: which agents are registered, which viewer pages watch which agent, and where each
// offer and answer goes. A viewer's "webrtc-offer" goes to the agent it watches with an
// "offer_id" of the relay's making; the agent's "webrtc-answer" names that id again and goes
// back to the viewer whose offer it answers, and only while that offer is the viewer's latest
// (the page waits for the answer to its newest offer alone). An answer that names no offer the
// relay is waiting on is dropped: it could be anyone's. Viewers hear "agent-ready" when their
// agent registers (or already is) and "agent-gone" when it leaves; an offer that cannot reach an
// agent, or that comes beyond the viewer's budget of offers, is answered by the relay itself
// with "sdp" "ERROR: ...". When ICE servers are configured, a viewer hears "ice-servers" before
// each "agent-ready" and at its link's opening, so that the session it starts next has
// credentials made for it; agents never hear it.
//
// An agent registers under the id that its credential opened (admission.h); a fresh
// registration under a registered id, which only that agent's own credential opens (its restart),
// takes the id over and closes the older link.
//
// With other replicas (cluster.h) an agent may be registered on one and its viewers on others:
// an offer for an agent held elsewhere goes to that replica with an offer id unique among the
// replicas ("<replica>-<n>"), and the answer comes back under the same rules; agent-ready and
// agent-gone reach the viewers on every replica; a registration elsewhere closes the link here.
// Links on one replica never wait for the others.
//
// An agent admitted as a member of a pool is idle from its registration until a claim marks it
// busy; it is idle again when it registers afresh, or when no viewer offered to it within the
// claim timeout. Not thread-safe: the server calls it on its one I/O thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qvsignal/admission.h"
#include "qvsignal/budget.h"
#include "qvsignal/cluster.h"
#include "qvsignal/ice_servers.h"
#include "qvsignal/peer.h"
#include "qvsignal/signal_metrics.h"

namespace qv::signal_server {

class Relay : public ClusterListener {
 public:
  using Clock = Budget::Clock;

  // metrics is borrowed and outlives the relay.
  Relay(std::string secret, int offers_per_minute, IceSettings ice, SignalMetrics& metrics,
        std::chrono::seconds claim_timeout = std::chrono::seconds(120))
      : secret_(std::move(secret)),
        offers_per_minute_(offers_per_minute),
        ice_(std::move(ice)),
        metrics_(metrics),
        claim_timeout_(claim_timeout) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // A WebSocket has opened with this admission.
  void Opened(const std::shared_ptr<Peer>& peer, const Admission& admission);
  // One text message from an opened peer.
  void Received(Peer& peer, std::string_view text);
  // The peer's link has ended; it is forgotten.
  void Closed(Peer& peer);

  // Sends {"type":"ping"} to every registered agent.
  void PingAgents();

  // From here on the relay serves with the other replicas; null: alone. Before any link opens.
  void Attach(Cluster* cluster) { cluster_ = cluster; }
  void FromCluster(const nlohmann::json& message) override;
  void Refresh() override;

  // Marks an idle registered member of the pool busy and gives its id; nullopt when none.
  void Claim(const std::string& pool, Clock::time_point now,
             std::function<void(std::optional<std::string>)> done);
  // The pool's counts, which the metrics keep too (metrics.pools).
  void Count(const std::string& pool, std::function<void(std::optional<PoolCount>)> done);
  // Claimed members held here that no viewer offered to within the claim timeout are idle again.
  void ExpireClaims(Clock::time_point now);

 private:
  // An offer relayed to an agent and not answered yet.
  struct Pending {
    std::string offer_id;
    std::weak_ptr<Peer> viewer;  // a viewer here
    std::string replica;         // or the replica of the viewer; empty: here
  };
  struct Entry {
    std::weak_ptr<Peer> peer;
    Role role;
    std::string agent_id;         // viewers: watched; agents: the one their credential opened
    bool registered = false;      // agents only
    std::deque<Pending> pending;  // agents only, oldest first
    std::string latest_offer;     // viewers only: the id of their newest offer
    Budget offers{1};             // viewers only
    bool over_budget = false;     // viewers only: the last offer was refused for it
    std::string pool;             // agents only: the pool it is a member of, if any
    bool busy = false;            // pool members: claimed
    // Pool members claimed and not offered to yet: when they are idle again.
    std::optional<Clock::time_point> claim_expiry;
  };

  void FromAgent(Peer& peer, Entry& entry, const nlohmann::json& message);
  void FromViewer(Peer& peer, Entry& entry, const nlohmann::json& message);
  bool TakeOffer(Peer& peer, Entry& entry);
  void Register(Peer& peer, Entry& entry, const nlohmann::json& message);
  void TellViewers(const std::string& agent_id, std::string_view type);
  // The viewer's ICE servers, with fresh credentials; nothing when none are configured.
  void SendIceServers(Peer& viewer, const std::string& agent_id);
  Entry* RegisteredAgent(const std::string& agent_id);
  // The offer this answer names, which is then no longer pending; nullopt when none waits.
  std::optional<Pending> TakePending(Entry& agent, const nlohmann::json& answer);
  // The viewer here whose newest offer has this id; null when none.
  std::shared_ptr<Peer> Offerer(const std::string& offer_id);
  void OfferElsewhere(Entry& viewer, nlohmann::json offer);
  void SendOffer(Entry& agent, Peer& agent_peer, nlohmann::json offer, Pending pending);
  void Answered(const Entry& agent, const Pending& pending, const nlohmann::json& message);
  void RemoteOffer(const nlohmann::json& message);
  void RemoteAnswer(const nlohmann::json& message);
  void TakenOver(const std::string& agent_id);
  void RemoteEvent(const std::string& agent_id, std::string_view type);
  void TellWhetherReady(Peer& viewer, const std::string& agent_id);
  bool Watched(const std::string& agent_id) const;
  void MarkClaimed(const std::string& agent_id);
  void SetIdle(Entry& agent, bool idle);
  // Counts the pool again for the metrics, after a change here.
  void SamplePool(const std::string& pool);
  std::string NextOfferId();

  const std::string secret_;
  const int offers_per_minute_;
  const IceSettings ice_;
  SignalMetrics& metrics_;
  const std::chrono::seconds claim_timeout_;
  Cluster* cluster_ = nullptr;
  uint64_t next_offer_ = 0;
  std::map<const Peer*, Entry> peers_;
  std::map<std::string, const Peer*> agents_;  // registered agents by id
  // Agents held by other replicas that viewers here were told are ready.
  std::set<std::string> remote_agents_;
};

}  // namespace qv::signal_server
