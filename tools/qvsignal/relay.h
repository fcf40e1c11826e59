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
// takes the id over and closes the older link. Not thread-safe: the server calls it on its one
// I/O thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qvsignal/admission.h"
#include "qvsignal/budget.h"
#include "qvsignal/ice_servers.h"
#include "qvsignal/peer.h"
#include "qvsignal/signal_metrics.h"

namespace qv::signal_server {

class Relay {
 public:
  // metrics is borrowed and outlives the relay.
  Relay(std::string secret, int offers_per_minute, IceSettings ice, SignalMetrics& metrics)
      : secret_(std::move(secret)),
        offers_per_minute_(offers_per_minute),
        ice_(std::move(ice)),
        metrics_(metrics) {}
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

 private:
  struct Entry {
    std::weak_ptr<Peer> peer;
    Role role;
    std::string agent_id;     // viewers: watched; agents: the one their credential opened
    bool registered = false;  // agents only
    // Agents only: the offers relayed to the agent and not answered yet, by offer id.
    std::map<uint64_t, std::weak_ptr<Peer>> pending;
    uint64_t latest_offer = 0;  // viewers only: the id of their newest offer
    Budget offers{1};           // viewers only
    bool over_budget = false;   // viewers only: the last offer was refused for it
  };

  void FromAgent(Peer& peer, Entry& entry, const nlohmann::json& message);
  void FromViewer(Peer& peer, Entry& entry, const nlohmann::json& message);
  bool TakeOffer(Peer& peer, Entry& entry);
  void Register(Peer& peer, Entry& entry, const nlohmann::json& message);
  void TellViewers(const std::string& agent_id, std::string_view type);
  // The viewer's ICE servers, with fresh credentials; nothing when none are configured.
  void SendIceServers(Peer& viewer, const std::string& agent_id);
  Entry* RegisteredAgent(const std::string& agent_id);
  // The viewer whose latest offer has this id (null when none), which is then no longer pending.
  std::shared_ptr<Peer> TakeOfferer(Entry& agent, const nlohmann::json& answer);

  const std::string secret_;
  const int offers_per_minute_;
  const IceSettings ice_;
  SignalMetrics& metrics_;
  uint64_t next_offer_ = 0;
  std::map<const Peer*, Entry> peers_;
  std::map<std::string, const Peer*> agents_;  // registered agents by id
};

}  // namespace qv::signal_server
