#include "qvsignal/relay.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "qvsignal/credentials.h"
#include "qvsignal/wire.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;

// More than an agent can be working on: it answers each offer before it reads the next.
constexpr size_t kPendingOffers = 16;

// The relay's own reply to an offer that reached no agent, in the agent's failure form.
std::string FailureAnswer(const std::string& agent_id, const std::string& why) {
  return Wire({{"type", "webrtc-answer"}, {"agent_id", agent_id}, {"sdp", "ERROR: " + why}});
}

// The answer as a viewer receives it: the offer id is the relay's own business.
json ViewerAnswer(const std::string& agent_id, const json& message) {
  json answer = {
      {"type", "webrtc-answer"}, {"agent_id", agent_id}, {"sdp", StringMember(message, "sdp")}};
  if (std::string session = StringMember(message, "session_id"); !session.empty()) {
    answer["session_id"] = session;
  }
  return answer;
}

}  // namespace

void Relay::Opened(const std::shared_ptr<Peer>& peer, const Admission& admission) {
  Entry& entry = peers_[peer.get()];
  entry.peer = peer;
  entry.role = admission.role;
  entry.agent_id = admission.agent_id;
  entry.pool = admission.pool;
  metrics_.links_opened.For(SignalMetrics::RoleLabel(admission.role)).Add();
  metrics_.links_open.For(SignalMetrics::RoleLabel(admission.role)).Add(1);
  if (admission.role == Role::kViewer) {
    entry.offers = Budget(offers_per_minute_);
    log::Printf("📡 viewer opened, watching agent %s", Quoted(entry.agent_id).c_str());
    SendIceServers(*peer, entry.agent_id);
    TellWhetherReady(*peer, entry.agent_id);
  }
}

void Relay::TellWhetherReady(Peer& viewer, const std::string& agent_id) {
  if (RegisteredAgent(agent_id) || !cluster_) {
    bool ready = RegisteredAgent(agent_id) != nullptr;
    viewer.Send(Wire({{"type", ready ? "agent-ready" : "agent-gone"}, {"agent_id", agent_id}}));
    return;
  }
  // Held elsewhere, perhaps: the answer comes back on this thread, by when the viewer may be gone.
  cluster_->Held(
      agent_id, [this, agent_id, weak = peers_.at(&viewer).peer](std::optional<bool> held) {
        auto peer = weak.lock();
        if (!peer || !peers_.contains(peer.get())) return;
        bool ready = RegisteredAgent(agent_id) != nullptr || held.value_or(false);
        if (ready && !RegisteredAgent(agent_id)) remote_agents_.insert(agent_id);
        peer->Send(Wire({{"type", ready ? "agent-ready" : "agent-gone"}, {"agent_id", agent_id}}));
      });
}

void Relay::Received(Peer& peer, std::string_view text) {
  auto it = peers_.find(&peer);
  if (it == peers_.end()) return;
  Entry& entry = it->second;
  // Without exceptions, bad JSON gives a discarded value. That is not an object, so the test below
  // catches it along with valid arrays, numbers and strings.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) {
    log::Printf("⚠️ unreadable message from %s: %s",
                entry.role == Role::kAgent ? "an agent" : "a viewer", Quoted(text).c_str());
    return;
  }
  if (entry.role == Role::kAgent) {
    FromAgent(peer, entry, message);
  } else {
    FromViewer(peer, entry, message);
  }
}

void Relay::FromAgent(Peer& peer, Entry& entry, const json& message) {
  std::string type = StringMember(message, "type");
  if (!entry.registered) {
    Register(peer, entry, message);
    return;
  }
  if (type == "pong") return;
  if (type != "webrtc-answer") {
    log::Printf("← agent %s: %s ignored", Quoted(entry.agent_id).c_str(), Quoted(type).c_str());
    return;
  }
  if (auto pending = TakePending(entry, message)) Answered(entry, *pending, message);
}

void Relay::Answered(const Entry& agent, const Pending& pending, const json& message) {
  if (!pending.replica.empty()) {
    json answer = ViewerAnswer(agent.agent_id, message);
    answer["kind"] = "answer";
    answer["offer_id"] = pending.offer_id;
    log::Printf("→ answer of agent %s to its viewer on replica %s", Quoted(agent.agent_id).c_str(),
                Quoted(pending.replica).c_str());
    if (cluster_) cluster_->ToReplica(pending.replica, answer);
    return;
  }
  auto viewer = pending.viewer.lock();
  auto viewer_entry = viewer ? peers_.find(viewer.get()) : peers_.end();
  if (viewer_entry == peers_.end() || viewer_entry->second.latest_offer != pending.offer_id) {
    log::Printf(
        "⚠️ answer of agent %s to an offer that its viewer no longer waits for: dropped",
        Quoted(agent.agent_id).c_str());
    metrics_.answers_dropped.Add();
    return;
  }
  log::Printf("→ answer of agent %s to its viewer", Quoted(agent.agent_id).c_str());
  metrics_.answers_relayed.Add();
  viewer->Send(Wire(ViewerAnswer(agent.agent_id, message)));
}

std::optional<Relay::Pending> Relay::TakePending(Entry& agent, const json& answer) {
  auto id = answer.find("offer_id");
  auto pending = agent.pending.end();
  if (id != answer.end() && id->is_string()) {
    pending = std::find_if(agent.pending.begin(), agent.pending.end(),
                           [&](const Pending& p) { return p.offer_id == *id; });
  }
  if (pending == agent.pending.end()) {
    log::Printf("⚠️ answer of agent %s names no offer waiting for it: dropped",
                Quoted(agent.agent_id).c_str());
    metrics_.answers_dropped.Add();
    return std::nullopt;
  }
  Pending taken = std::move(*pending);
  agent.pending.erase(pending);
  return taken;
}

void Relay::Register(Peer& peer, Entry& entry, const json& message) {
  // The id is the one the credential opened; the message must name it and carry the same
  // credential, so that no register can claim another agent's id.
  std::string id = StringMember(message, "agent_id");
  std::string token = StringMember(message, "token");
  bool own = TokenMatches(token, entry.pool.empty() ? AgentCredential(secret_, id)
                                                    : PoolCredential(secret_, entry.pool));
  if (StringMember(message, "type") != "register" || id != entry.agent_id || !own) {
    log::Printf("✗ agent closed: its first message is not a valid register");
    peer.Close();
    return;
  }
  if (Entry* older = RegisteredAgent(id)) {
    log::Printf("⚠️ agent %s registered again: the older link is closed", Quoted(id).c_str());
    older->registered = false;
    metrics_.agents_registered.Add(-1);
    if (auto old_peer = older->peer.lock()) old_peer->Close();
  }
  entry.registered = true;
  metrics_.agents_registered.Add(1);
  agents_[id] = &peer;
  remote_agents_.erase(id);
  log::Printf("✓ agent %s registered (hostname %s, os %s)", Quoted(id).c_str(),
              Quoted(StringMember(message, "hostname")).c_str(),
              Quoted(StringMember(message, "os")).c_str());
  if (cluster_) cluster_->Hold(id);
  if (!entry.pool.empty()) SetIdle(entry, true);
  TellViewers(id, "agent-ready");
}

void Relay::FromViewer(Peer& peer, Entry& entry, const json& message) {
  std::string type = StringMember(message, "type");
  if (type != "webrtc-offer") {
    log::Printf("← viewer: %s ignored", Quoted(type).c_str());
    return;
  }
  if (!TakeOffer(peer, entry)) return;
  auto sdp = message.find("sdp");
  if (sdp == message.end() || !sdp->is_string()) {
    peer.Send(FailureAnswer(entry.agent_id, "the offer has no SDP"));
    return;
  }
  Entry* agent = RegisteredAgent(entry.agent_id);
  auto agent_peer = agent ? agent->peer.lock() : nullptr;
  if (!agent_peer && !cluster_) {
    peer.Send(FailureAnswer(entry.agent_id, "the agent is not connected"));
    return;
  }
  entry.latest_offer = NextOfferId();
  json offer = {{"type", "webrtc-offer"}, {"sdp", *sdp}, {"offer_id", entry.latest_offer}};
  if (std::string session = StringMember(message, "session_id"); !session.empty()) {
    offer["session_id"] = session;
  }
  if (!agent_peer) return OfferElsewhere(entry, std::move(offer));
  log::Printf("→ offer of a viewer to agent %s", Quoted(entry.agent_id).c_str());
  SendOffer(*agent, *agent_peer, std::move(offer), {entry.latest_offer, entry.peer, ""});
}

std::string Relay::NextOfferId() {
  ++next_offer_;
  return cluster_ ? cluster_->replica() + "-" + std::to_string(next_offer_)
                  : std::to_string(next_offer_);
}

void Relay::SendOffer(Entry& agent, Peer& agent_peer, json offer, Pending pending) {
  agent.pending.push_back(std::move(pending));
  // An agent that never answers must not grow the relay: the oldest offers are given up.
  if (agent.pending.size() > kPendingOffers) agent.pending.pop_front();
  agent.claim_expiry.reset();  // a viewer came for it: it stays busy until it registers afresh
  metrics_.offers_relayed.Add();
  agent_peer.Send(Wire(offer));
}

// To the replica that holds the agent; if none heard it, the viewer hears the agent is missing,
// unless it has made a newer offer meanwhile.
void Relay::OfferElsewhere(Entry& viewer, json offer) {
  offer["kind"] = "offer";
  offer["agent_id"] = viewer.agent_id;
  offer["replica"] = cluster_->replica();
  offer.erase("type");
  log::Printf("→ offer of a viewer to agent %s on another replica",
              Quoted(viewer.agent_id).c_str());
  cluster_->ToAgent(viewer.agent_id, offer,
                    [this, weak = viewer.peer, id = viewer.latest_offer,
                     agent_id = viewer.agent_id](bool delivered) {
                      auto peer = weak.lock();
                      if (delivered || !peer || !peers_.contains(peer.get())) return;
                      if (peers_.at(peer.get()).latest_offer != id) return;
                      peer->Send(FailureAnswer(agent_id, "the agent is not connected"));
                    });
}

// Whether the viewer's budget allows this offer; if not, it is answered with an error, and the
// first refusal of a run is logged (a flood would fill the log otherwise).
bool Relay::TakeOffer(Peer& peer, Entry& entry) {
  bool allowed = entry.offers.Take(Budget::Clock::now());
  if (!allowed && !entry.over_budget) {
    log::Printf("⚠️ a viewer of agent %s sends more than %d offers a minute: refused",
                Quoted(entry.agent_id).c_str(), offers_per_minute_);
  }
  entry.over_budget = !allowed;
  if (!allowed) {
    metrics_.refusals.For("offer_rate").Add();
    peer.Send(FailureAnswer(entry.agent_id, "too many offers, try again later"));
  }
  return allowed;
}

void Relay::Closed(Peer& peer) {
  auto it = peers_.find(&peer);
  if (it == peers_.end()) return;
  Entry entry = std::move(it->second);
  peers_.erase(it);
  metrics_.links_open.For(SignalMetrics::RoleLabel(entry.role)).Add(-1);
  if (entry.role == Role::kViewer) {
    log::Printf("📡 viewer of agent %s closed", Quoted(entry.agent_id).c_str());
    return;
  }
  if (!entry.registered) return;
  metrics_.agents_registered.Add(-1);
  agents_.erase(entry.agent_id);
  log::Printf("📡 agent %s gone", Quoted(entry.agent_id).c_str());
  if (cluster_) {
    cluster_->Release(entry.agent_id, /*announce=*/true);
    if (!entry.pool.empty()) cluster_->Forget(entry.pool, entry.agent_id);
  }
  if (!entry.pool.empty()) SamplePool(entry.pool);
  TellViewers(entry.agent_id, "agent-gone");
}

void Relay::PingAgents() {
  const std::string ping = Wire({{"type", "ping"}});
  for (auto& [id, key] : agents_) {
    if (auto peer = peers_.at(key).peer.lock()) peer->Send(ping);
  }
}

void Relay::TellViewers(const std::string& agent_id, std::string_view type) {
  const std::string text = Wire({{"type", type}, {"agent_id", agent_id}});
  for (auto& [key, entry] : peers_) {
    if (entry.role != Role::kViewer || entry.agent_id != agent_id) continue;
    auto peer = entry.peer.lock();
    if (!peer) continue;
    if (type == "agent-ready") SendIceServers(*peer, agent_id);
    peer->Send(text);
  }
}

bool Relay::Watched(const std::string& agent_id) const {
  return std::any_of(peers_.begin(), peers_.end(), [&](const auto& item) {
    return item.second.role == Role::kViewer && item.second.agent_id == agent_id;
  });
}

void Relay::SendIceServers(Peer& viewer, const std::string& agent_id) {
  std::string message = IceServersMessage(ice_, agent_id, std::chrono::system_clock::now());
  if (!message.empty()) viewer.Send(std::move(message));
}

// The pointer leads into peers_ and stays valid while other entries come and go, but not after
// Closed has removed this one.
Relay::Entry* Relay::RegisteredAgent(const std::string& agent_id) {
  auto it = agents_.find(agent_id);
  return it == agents_.end() ? nullptr : &peers_.at(it->second);
}

}  // namespace qv::signal_server
