/*
 * Combines the stack's two states, a silence flag and a final state into the states that are
 * reported. Inputs run their change through Apply, which compares the reported states before and
 * after, so an input that alters nothing visible returns empty changes. The reported states are
 * computed on demand, never stored.
 */
#include "rtc/webrtc/internal/connection_states.h"

#include <algorithm>

namespace qv::rtc::webrtc::internal {

template <class Change>
StateChanges ConnectionStates::Apply(Change change) {
  PeerConnectionState connection_before = connection();
  IceConnectionState ice_before = ice();
  change();
  StateChanges changes;
  if (connection() != connection_before) changes.connection = connection();
  if (ice() != ice_before) changes.ice = ice();
  return changes;
}

StateChanges ConnectionStates::OnStackConnectionState(PeerConnectionState state, TimePoint now) {
  return Apply([&] {
    // Only a transition restarts the silence clock; a repeated connected report leaves it running.
    if (state == PeerConnectionState::kConnected &&
        stack_connection_ != PeerConnectionState::kConnected) {
      connected_since_ = now;
      silent_ = false;
    }
    stack_connection_ = state;
    // A failure does not replace an earlier close, but a close replaces a failure, and nothing
    // resets final_ to kNone.
    if (state == PeerConnectionState::kFailed && final_ == Final::kNone) final_ = Final::kFailed;
    if (state == PeerConnectionState::kClosed) final_ = Final::kClosed;
  });
}

StateChanges ConnectionStates::OnStackIceState(IceConnectionState state) {
  return Apply([&] { stack_ice_ = state; });
}

StateChanges ConnectionStates::OnTick(TimePoint now, TimePoint last_traffic) {
  return Apply([&] {
    if (final_ != Final::kNone || stack_connection_ != PeerConnectionState::kConnected) return;
    // Counting from the later time gives a new connection its full allowance: last traffic at 0 s,
    // connected at 10 s and now 12 s make 2 s of silence.
    auto silence = now - std::max(last_traffic, connected_since_);
    if (silence >= config_.failed_after) {
      final_ = Final::kFailed;
    } else {
      // Recomputed on each tick, so returning traffic clears it, unlike the final failure above.
      silent_ = silence >= config_.disconnected_after;
    }
  });
}

StateChanges ConnectionStates::OnClosed() {
  return Apply([&] { final_ = Final::kClosed; });
}

PeerConnectionState ConnectionStates::connection() const {
  if (final_ == Final::kClosed) return PeerConnectionState::kClosed;
  if (final_ == Final::kFailed) return PeerConnectionState::kFailed;
  if (stack_connection_ == PeerConnectionState::kConnected && silent_) {
    return PeerConnectionState::kDisconnected;
  }
  return stack_connection_;
}

IceConnectionState ConnectionStates::ice() const {
  if (final_ == Final::kClosed) return IceConnectionState::kClosed;
  if (final_ == Final::kFailed) return IceConnectionState::kFailed;
  if (stack_connection_ == PeerConnectionState::kConnected && silent_) {
    return IceConnectionState::kDisconnected;
  }
  return stack_ice_;
}

}  // namespace qv::rtc::webrtc::internal
