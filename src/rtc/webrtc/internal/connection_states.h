// Derives the peer-connection and ICE states the adapter reports from what the stack says and
// from the browser's liveness (see peer_connection.h for the rules). Pure logic on times handed
// in, so it is tested with a made-up clock.
//
// Thread-safety: none; the peer connection calls it under its state lock.
#pragma once

#include <chrono>
#include <optional>

#include "rtc/webrtc/peer_connection.h"
#include "rtc/webrtc/states.h"

namespace qv::rtc::webrtc::internal {

// What an input changed in the reported states.
struct StateChanges {
  std::optional<PeerConnectionState> connection;
  std::optional<IceConnectionState> ice;
};

class ConnectionStates {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ConnectionStates(LivenessConfig config) : config_(config) {}

  StateChanges OnStackConnectionState(PeerConnectionState state, TimePoint now);
  StateChanges OnStackIceState(IceConnectionState state);
  // A periodic check; last_traffic is when the browser's last packet arrived (or earlier).
  StateChanges OnTick(TimePoint now, TimePoint last_traffic);
  // The browser closed its side, or Close() ran.
  StateChanges OnClosed();

  PeerConnectionState connection() const;
  IceConnectionState ice() const;

 private:
  enum class Final { kNone, kFailed, kClosed };

  template <class Change>
  StateChanges Apply(Change change);

  const LivenessConfig config_;
  PeerConnectionState stack_connection_ = PeerConnectionState::kNew;
  IceConnectionState stack_ice_ = IceConnectionState::kNew;
  Final final_ = Final::kNone;
  bool silent_ = false;          // connected, but no traffic for disconnected_after
  TimePoint connected_since_{};  // the stack's last transition to connected
};

}  // namespace qv::rtc::webrtc::internal
