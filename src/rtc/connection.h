// What callers outside the WebRTC session subsystem hold: the remote screen service, which makes
// one connection per browser session, and the connection, which turns one SDP offer into an
// answer and lives until the session ends.
//
// Thread-safety: a Service may be used from any number of threads at once. A connection's
// operations are safe from any thread; SetSessionID and SetOnConnectionLost belong before
// ProcessOffer. A connection must not be destroyed from inside its own lost-connection callback
// (the callback runs on a thread the connection owns and joins): hand it to another thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace qv::rtc {

class RemoteScreenConnection {
 public:
  virtual ~RemoteScreenConnection() = default;

  // Stops the session's streamers, its screen grabber and encoder, and closes the peer
  // connection. Safe to repeat.
  [[nodiscard]] virtual Status Close() = 0;
  // Returns the SDP answer; each connection processes exactly one offer.
  [[nodiscard]] virtual Result<std::string> ProcessOffer(const std::string& offer) = 0;
  // Run when the session is lost for good; may run more than once, from different threads.
  virtual void SetOnConnectionLost(std::function<void()> callback) = 0;
  // The session id finds the session's audio ring.
  virtual void SetSessionID(const std::string& id) = 0;
  // True once Close has run: the session is over and the object only waits to be destroyed.
  virtual bool Ended() = 0;
};

class Service {
 public:
  virtual ~Service() = default;

  // A connection streaming the given screen (screen 0 when out of range) at fps with the named
  // encoding profile.
  [[nodiscard]] virtual Result<std::unique_ptr<RemoteScreenConnection>>
  CreateRemoteScreenConnectionWithProfile(int screen, int fps, const std::string& profile) = 0;
};

}  // namespace qv::rtc
