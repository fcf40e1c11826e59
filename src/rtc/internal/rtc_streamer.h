// rtcStreamer, the videoStreamer of this system; see rtc/streamer.h for its contract. Its
// operations are split over streamer.cpp (life cycle, Reinit), streamer_output.cpp (the two
// threads and the encode paths) and streamer_send.cpp (the two ways a payload leaves).
//
// Locks: runMu serialises start and close; frameMu guards the hand-over, the encoder and the
// size; wakeMu guards what wakes the output thread (the stop flag, a frame waiting). Order:
// runMu, then frameMu; wakeMu is a leaf. None is held while encoding or sending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "rtc/internal/frame_handover.h"
#include "rtc/internal/output_pacer.h"
#include "rtc/streamer.h"

namespace qv::rtc::internal {

class rtcStreamer final : public videoStreamer {
 public:
  rtcStreamer(std::shared_ptr<SampleWriter> track, std::shared_ptr<webrtc::DataChannel> channel,
              capture::ScreenGrabber& grabber, SharedEncoder encoder, encoders::Point size, int fps,
              encoders::EncoderConfig* config, encoders::Codec codec,
              const encoders::Service& encService, MediaMetrics& metrics, StillPacing still);
  ~rtcStreamer() override;

  void ForceKeyFrame() override;
  void SetBitrate(int64_t bitsPerSecond) override;
  Status Reinit(encoders::Point size) override;
  void close() override;
  void start() override;

 private:
  using Clock = std::chrono::steady_clock;

  // Passes a rate to an encoder that takes one (encoders::BitrateControl); 0 leaves it alone.
  static void ApplyBitrate(encoders::Encoder* target, int64_t bitsPerSecond);

  // What one output turn encodes, taken together under frameMu.
  struct Turn {
    FrameTake frame;
    bool fresh = false;  // not encoded at an earlier turn
    SharedEncoder encoder;
    encoders::Point size;
  };

  // Output thread (streamer_output.cpp).
  void runOutput();
  void prepareGrabber();
  std::optional<Turn> takeTurn();
  Status streamTurn(const Turn& turn);
  // frame has the encoder's size.
  Status stream(const RgbaImage& frame, encoders::Encoder& encoder);
  Status streamRaw(const shmem::RawFrame& raw, const Turn& turn);
  Status encodeRaw(const shmem::RawFrame& raw, encoders::Encoder& encoder);
  Status deliver(encoders::Encoder& encoder, Result<encoders::Payload> encoded);
  // Receiver thread.
  void runReceiver();

  // Sending (streamer_send.cpp).
  Status sendViaVideoTrack(const encoders::Payload& payload);
  Status sendViaDataChannel(const encoders::Payload& payload);

  bool stopRequested();
  // Tells the output thread that a frame arrived.
  void signalFrame();
  // Waits for the output's next turn; false once the streamer is stopped.
  bool waitForTurn(const OutputPacer& pacer);

  const StreamingMode mode;
  const std::shared_ptr<SampleWriter> track;
  const std::shared_ptr<webrtc::DataChannel> dataChannel;
  capture::ScreenGrabber& screen;
  // The grabber's changed rectangles, read only for the delta encoder; null otherwise.
  capture::DirtyRectSource* const rectSource;
  const int fps;
  encoders::EncoderConfig* const encoderConfig;
  const encoders::Codec codec;
  const encoders::Service& encService;
  const StillPacing still;
  MediaMetrics& metrics;

  std::mutex frameMu;
  FrameHandover handover;  // guarded by frameMu
  SharedEncoder encoder;   // guarded by frameMu; null once closed
  encoders::Point size;    // guarded by frameMu
  // The last rate asked for (0: none), for the encoder a resize puts in place; guarded by frameMu.
  int64_t bitrate = 0;

  // The output thread's own.
  int64_t takenSequence = 0;  // of the frame taken last
  // The ring's number of a raw frame encoded for the first time, for the frame trace; else -1.
  int64_t tracedSequence = -1;
  int64_t frameCount = 0;
  // The 90 kHz clock of the samples since the first one: the media pipeline stamps each sample
  // with the time it is written, as frames come at irregular times.
  uint32_t timestamp = 0;
  std::optional<Clock::time_point> firstSample;
  int64_t skippedFrameCount = 0;
  int qualityLevel = 0;

  std::mutex wakeMu;
  std::condition_variable wake;
  bool stop = false;          // guarded by wakeMu; one-shot
  bool frameWaiting = false;  // guarded by wakeMu; a frame arrived since the last turn began
  // Guarded by wakeMu; a key frame was asked for since the last turn began.
  bool keyFrameWanted = false;

  std::mutex runMu;
  bool started = false;  // guarded by runMu
  bool closed = false;   // guarded by runMu
  std::thread output;    // guarded by runMu
  std::thread receiver;  // guarded by runMu
};

}  // namespace qv::rtc::internal
