// How an encoded payload leaves a video streamer: as a sample on the video track
// (track_sender.h) or as messages on the browser's data channel (channel_sender.h).
//
// Thread-safety: a sender belongs to one streamer's output thread, which sends one payload at a
// time; Skipped may be read by that thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "encoders/encoder.h"

namespace qv::rtc::internal {

class PayloadSender {
 public:
  virtual ~PayloadSender() = default;
  // Sends the payload of frame frameCount (the count the streamer has already advanced for it).
  [[nodiscard]] virtual Status Send(const encoders::Payload& payload, int64_t frameCount) = 0;
  // Payloads left unsent for the channel's back-pressure or their size.
  virtual int64_t Skipped() const { return 0; }
};

}  // namespace qv::rtc::internal
