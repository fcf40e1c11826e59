// FrameEncoder: the encode step of a video streamer's output turn. It encodes the turn's frame
// with the turn's encoder (an RGBA or raw frame of another size scaled to the encoder's, but for
// the delta encoder, which takes raw frames of any size), tells an encoder that takes them the
// frame's changed rectangles (none for a frame encoded again), sends the payload with its
// PayloadSender and gives the payload's buffer back to the encoder that made it. It counts and
// times what it encodes, and counts what it sent, in the session's metrics.
//
// Not thread-safe: it belongs to one streamer's output thread. Never waits on anything but the
// encoder and the send.
#pragma once

#include <cstdint>
#include <memory>

#include "rtc/current_encoder.h"
#include "rtc/internal/frame_handover.h"
#include "rtc/internal/payload_sender.h"
#include "rtc/media_metrics.h"

namespace qv::rtc::internal {

// What one output turn encodes.
struct EncodeTurn {
  FrameTake frame;
  bool fresh = false;  // not encoded at an earlier turn
  SharedEncoder encoder;
  encoders::Point size;  // the encoder's
};

class FrameEncoder {
 public:
  FrameEncoder(encoders::Codec codec, std::unique_ptr<PayloadSender> sender, MediaMetrics& metrics);
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // An empty payload counts as encoded and is not sent.
  [[nodiscard]] Status Encode(const EncodeTurn& turn);
  // Payloads the sender left unsent.
  int64_t Skipped() const { return sender_->Skipped(); }

 private:
  // frame has the encoder's size.
  Status encodeRgba(const RgbaImage& frame, encoders::Encoder& encoder);
  Status encodeRawTurn(const shmem::RawFrame& raw, const EncodeTurn& turn);
  Status encodeRaw(const shmem::RawFrame& raw, encoders::Encoder& encoder);
  Status deliver(encoders::Encoder& encoder, Result<encoders::Payload> encoded);

  const bool delta_;
  const bool onTrack_;  // the payloads go on the video track
  const std::unique_ptr<PayloadSender> sender_;
  MediaMetrics& metrics_;
  int64_t frameCount_ = 0;
  // The ring's number of a raw frame encoded for the first time, for the frame trace; else -1.
  int64_t tracedSequence_ = -1;
};

}  // namespace qv::rtc::internal
