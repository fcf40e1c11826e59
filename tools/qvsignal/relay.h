// The relay: which agents are registered, which viewer pages watch which agent, and where each
// offer and answer goes. A viewer's "webrtc-offer" goes to the agent it watches; the agent's
// "webrtc-answer" goes back to the viewer whose offer reached that agent last (an agent serves
// one session: a newer offer replaces the older one's connection anyway). Viewers hear
// "agent-ready" when their agent registers (or already is) and "agent-gone" when it leaves; an
// offer that cannot reach an agent, or that comes beyond the viewer's budget of offers, is
// answered by the relay itself with "sdp" "ERROR: ...".
//
// A fresh registration under a registered id takes the id over and closes the older link.
// Not thread-safe: the server calls it on its one I/O thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qvsignal/admission.h"
#include "qvsignal/budget.h"
#include "qvsignal/peer.h"

namespace qv::signal_server {

class Relay {
 public:
  Relay(std::string token, int offers_per_minute)
      : token_(std::move(token)), offers_per_minute_(offers_per_minute) {}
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
    std::string agent_id;       // viewers: watched; agents: their own once registered
    bool registered = false;    // agents only
    std::weak_ptr<Peer> offerer;  // agents only: the viewer of the latest offer
    Budget offers{1};             // viewers only
    bool over_budget = false;     // viewers only: the last offer was refused for it
  };

  void FromAgent(Peer& peer, Entry& entry, const nlohmann::json& message);
  void FromViewer(Peer& peer, Entry& entry, const nlohmann::json& message);
  bool TakeOffer(Peer& peer, Entry& entry);
  void Register(Peer& peer, Entry& entry, const nlohmann::json& message);
  void TellViewers(const std::string& agent_id, std::string_view type);
  Entry* RegisteredAgent(const std::string& agent_id);

  const std::string token_;
  const int offers_per_minute_;
  std::map<const Peer*, Entry> peers_;
  std::map<std::string, const Peer*> agents_;  // registered agents by id
};

}  // namespace qv::signal_server
