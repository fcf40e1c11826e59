// ChannelSender: sends each payload on the browser's data channel, whole or in chunks, or drops
// it under back-pressure (chunked_send.h), and keeps the channel's congestion record over the
// streamer's life.
//
// Thread-safety: see payload_sender.h. The channel is shared with the session.
#pragma once

#include <memory>

#include "rtc/internal/payload_sender.h"
#include "rtc/webrtc/data_channel_interface.h"

namespace qv::rtc::internal {

class ChannelSender final : public PayloadSender {
 public:
  // channel may be null: payloads then go nowhere, without an error.
  explicit ChannelSender(std::shared_ptr<webrtc::DataChannelInterface> channel);

  Status Send(const encoders::Payload& payload, int64_t frameCount) override;
  int64_t Skipped() const override { return skippedFrameCount_; }

 private:
  const std::shared_ptr<webrtc::DataChannelInterface> channel_;
  int64_t skippedFrameCount_ = 0;
  int qualityLevel_ = 0;
};

}  // namespace qv::rtc::internal
