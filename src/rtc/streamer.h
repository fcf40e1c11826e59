// The video streamer: moves pictures from the connection's screen grabber to the browser as
// they arrive, at most at the profile's frame rate. It keeps only the newest frame, encodes each
// new one on arrival (a still screen once more to be refined, then only as a keep-alive; see
// StillPacing) with the session's current encoder and sends the payload as a sample on the video
// track (VideoTrackMode) or on the browser's data channel (DataChannelMode). It also puts a new
// encoder in place on a resize and forwards key-frame requests.
//
// Threads: a running streamer owns an output thread and a receiver thread; close() (and the
// destructor) stops and joins them. All operations are safe from any thread. close() waits at
// most for the encode and send in progress, which never wait on the peer connection's event
// thread, so an event-thread handler may call it. The grabber, the current encoder, the encoder
// service and the config are borrowed and must outlive the streamer.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/sample_writer.h"
#include "capture/screen_grabber.h"
#include "common/error.h"
#include "encoders/profile.h"
#include "encoders/service.h"
#include "rtc/current_encoder.h"
#include "rtc/media_metrics.h"
#include "rtc/still_pacing.h"
#include "rtc/webrtc/data_channel_interface.h"

namespace qv::rtc {

// How encoded video reaches the browser.
enum StreamingMode : int {
  VideoTrackMode = 0,
  DataChannelMode = 1,
};

// DataChannelMode for MJPEG, ScreenShare and Delta (3, 4, 5); VideoTrackMode for any other.
StreamingMode StreamingModeOf(encoders::Codec codec);

class videoStreamer {
 public:
  virtual ~videoStreamer() = default;

  // Asks the current encoder for a key frame and encodes the newest frame at once (within the
  // frame rate), even while the screen is still; nothing once the streamer is closed.
  virtual void ForceKeyFrame() = 0;
  // Asks the current encoder for another average bit rate, when it can change its rate while
  // it runs (encoders::BitrateControl); nothing otherwise or once the streamer is closed. The
  // encoder this streamer's Reinit makes starts at the rate last asked for here, or at its own
  // (the profile's) when none was.
  virtual void SetBitrate(int64_t bitsPerSecond) = 0;
  // Moves the stream to a new size: reinitialises the grabber and puts a new encoder of that
  // size in the current encoder's place. On failure the old encoder and size stay in use.
  [[nodiscard]] virtual Status Reinit(encoders::Point size) = 0;
  // Stops the threads, waits for them and gives back the frames still held; the streamer uses
  // the encoder no more, and the current encoder's owner closes it. Later calls do nothing.
  virtual void close() = 0;
  // Starts the threads; does nothing on a streamer already started or closed.
  virtual void start() = 0;
};

// Where video-track samples go: the session's video track (see audio_track.h for the adapter).
using SampleWriter = audio::SampleWriter;

// track and dataChannel may each be null; the codec's mode picks the one sent on. fps below 1
// counts as 1. The encoder service and the config serve Reinit. The streamer counts into metrics,
// which outlives it.
std::unique_ptr<videoStreamer> newRTCStreamerWithConfig(
    std::shared_ptr<SampleWriter> track, std::shared_ptr<webrtc::DataChannelInterface> dataChannel,
    capture::ScreenGrabber& grabber, CurrentEncoder& encoder, int fps,
    encoders::EncoderConfig* config, encoders::Codec codec, const encoders::Service& encService,
    MediaMetrics& metrics, StillPacing still = {});

}  // namespace qv::rtc
