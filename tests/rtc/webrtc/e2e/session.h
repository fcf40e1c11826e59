// One answered browser session of the end-to-end test agent: the peer connection with an H.264
// and an Opus track, the browser's data channel echoed back, and a journal of what happened
// that the browser-side script reads.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/webrtc/e2e/synthetic_media.h"
#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc::webrtc::e2e {

struct SessionOptions {
  int width = 640;
  int height = 480;
  LivenessConfig liveness;
  bool withhold_first_key_frame = true;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();  // closes the peer connection, then stops the media

  // Answers the offer: the answer's SDP text, or the error.
  Result<std::string> Answer(const std::string& offer_text);
  Status SendText(const std::string& text);
  // Sends one binary message of each size (at least 8 bytes) in the layout of video chunks: a
  // header with frame number kPatternFrame, the message's index and the number of messages,
  // then byte k = (k * 7 + index) mod 256, so the browser can tell each one arrived whole.
  Status SendPatterned(const std::vector<size_t>& sizes);
  static constexpr uint32_t kPatternFrame = 4242;
  nlohmann::json Journal();

 private:
  void Note(const std::string& list, nlohmann::json value);
  void OnConnectionState(PeerConnectionState state);
  void OnDataChannel(std::shared_ptr<DataChannelInterface> channel);
  Status AddTracks(const SessionDescription& offer);

  const SessionOptions options_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::unique_ptr<SyntheticMedia> media_;
  std::unique_ptr<PeerConnection> pc_;

  std::mutex mu_;
  nlohmann::json journal_;                         // guarded by mu_
  std::shared_ptr<DataChannelInterface> channel_;  // guarded by mu_
};

}  // namespace qv::rtc::webrtc::e2e
