// The connection lifecycle: what a session does as the peer connection's state changes. It
// starts the streamers once connected, gives the session up at once when the connection failed,
// and after a grace period when it stays disconnected or closed; a disconnect that heals within
// the grace period only logs the recovery. A connection that never connects (its offer was
// answered but no browser followed) is closed and given up once its time to connect is over,
// so that it does not hold its peer connection and threads for ever.
//
// Threads: the state handlers run on the peer connection's event thread and only log, start the
// streamers or hand work on; Close and the lost-connection callback run on the lifecycle's own
// timer thread, which Stop cancels and joins.
#pragma once

#include <atomic>
#include <chrono>

#include "common/error.h"
#include "rtc/internal/timer_queue.h"
#include "rtc/webrtc/states.h"

namespace qv::rtc::internal {

// What the lifecycle asks of its connection.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual webrtc::PeerConnectionState currentState() = 0;
  // Starts the video streamer (video-track set-up only) and, once, the audio streamer.
  virtual void startStreamers(bool dataChannelSetup) = 0;
  virtual Status Close() = 0;
  // Close, unless it has already run.
  virtual void closeIfOpen() = 0;
  // Runs the lost-connection callback when there is one.
  virtual void connectionLost() = 0;
};

class ConnectionLifecycle {
 public:
  // lostAfter: how long a disconnected or closed connection may stay so (60 s in the agent).
  ConnectionLifecycle(SessionHost& host, std::chrono::nanoseconds lostAfter)
      : host_(host), lostAfter_(lostAfter) {}
  ConnectionLifecycle(const ConnectionLifecycle&) = delete;
  ConnectionLifecycle& operator=(const ConnectionLifecycle&) = delete;

  void OnConnectionState(webrtc::PeerConnectionState state, bool dataChannelSetup);
  void OnIceState(webrtc::IceConnectionState state);
  // Closes and gives the session up unless it has been connected within the given time.
  void ExpectConnectedWithin(std::chrono::nanoseconds time);

  // Cancels the timers; waits for one that is running.
  void Stop() { timers_.Stop(); }

 private:
  void afterDisconnect();
  void afterClose();
  void afterConnectTime();

  SessionHost& host_;
  const std::chrono::nanoseconds lostAfter_;
  std::atomic<bool> everConnected_{false};
  TimerQueue timers_;
};

}  // namespace qv::rtc::internal
