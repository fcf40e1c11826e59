#include "rtc/streamer.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "rtc/internal/channel_sender.h"
#include "rtc/internal/rtc_streamer.h"
#include "rtc/internal/track_sender.h"

namespace qv::rtc {

StreamingMode StreamingModeOf(encoders::Codec codec) {
  switch (codec) {
    case encoders::kCodecMJPEG:
    case encoders::kCodecScreenShare:
    case encoders::kCodecDelta:
      return DataChannelMode;
    default:
      return VideoTrackMode;
  }
}

std::unique_ptr<videoStreamer> newRTCStreamerWithConfig(
    std::shared_ptr<SampleWriter> track, std::shared_ptr<webrtc::DataChannelInterface> dataChannel,
    capture::ScreenGrabber& grabber, CurrentEncoder& encoder, int fps,
    encoders::EncoderConfig* config, encoders::Codec codec, const encoders::Service& encService,
    MediaMetrics& metrics, StillPacing still) {
  if (dataChannel) {
    log::Printf("✓ Streamer created with DataChannel");
  } else if (track) {
    log::Printf("✓ Streamer created for VideoTrack mode");
  }
  log::Printf("Creating streamer: mode=%d, codec=%d, hasTrack=%s, hasDataChannel=%s",
              StreamingModeOf(codec), codec, BoolText(track != nullptr),
              BoolText(dataChannel != nullptr));
  std::unique_ptr<internal::PayloadSender> sender;
  if (StreamingModeOf(codec) == DataChannelMode) {
    sender = std::make_unique<internal::ChannelSender>(std::move(dataChannel));
  } else {
    sender = std::make_unique<internal::TrackSender>(std::move(track), std::max(fps, 1));
  }
  return std::make_unique<internal::rtcStreamer>(std::move(sender), grabber, encoder, fps, config,
                                                 codec, encService, metrics, still);
}

}  // namespace qv::rtc
