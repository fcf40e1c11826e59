// The GStreamer elements that carry one track into webrtcbin:
//   appsrc -> [h264parse] -> RTP payloader (the offer's payload type, a fixed SSRC) -> queue ->
//   a webrtcbin sink pad requested with the codec's caps,
// plus the settings of that pad's transceiver: direction, stream id and, for video, codec
// preferences taken from the offer (webrtcbin 1.22 refuses audio preferences). Built once the
// offer is known, since the payload type must be right before caps first flow.
//
// Thread-safety: Create on one thread; Push is safe from any thread (its own leaf lock).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/sample_clock.h"
#include "rtc/webrtc/internal/sample_sink.h"
#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::webrtc::internal {

struct ChainParams {
  MediaKind kind = MediaKind::kVideo;
  std::string encoding_name;  // "H264", "VP8", "OPUS"
  uint32_t clock_rate = 0;
  uint16_t channels = 0;
  uint8_t payload_type = 0;
  uint32_t ssrc = 0;
  std::string stream_id;
  TransceiverDirection direction = TransceiverDirection::kSendOnly;
  CapsPtr codec_preferences;     // video only; may be null
  uint8_t playout_delay_id = 0;  // the offer's id for the playout-delay extension; 0: not offered
};

// The chain's elements up to the queue, as gst_parse text: "appsrc name=src ... ! queue ...".
[[nodiscard]] Result<std::string> ChainDescription(const ChainParams& params);

class MediaChain : public SampleSink {
 public:
  // Adds the elements to the pipeline and links them to a new webrtcbin sink pad. They follow
  // the pipeline's state.
  [[nodiscard]] static Result<std::shared_ptr<MediaChain>> Create(GstBin* pipeline,
                                                                  GstElement* webrtc,
                                                                  ChainParams params);
  ~MediaChain() override;

  Status Push(std::span<const uint8_t> data, std::chrono::nanoseconds duration) override;

  // Whether a bus message from this element concerns the chain.
  bool Contains(GstObject* element) const;
  // After an error of one of its elements the chain passes nothing on; samples then fail.
  void MarkFailed(const std::string& why);

 private:
  MediaChain(GstElement* bin, GstElement* appsrc, std::string encoding_name, SampleClock clock);

  GstElement* const bin_;     // owned reference
  GstElement* const appsrc_;  // owned reference
  const std::string encoding_name_;
  std::mutex mu_;
  SampleClock clock_;    // guarded by mu_
  std::string failure_;  // guarded by mu_; empty while the chain works
};

}  // namespace qv::rtc::webrtc::internal
