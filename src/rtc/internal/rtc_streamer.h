// rtcStreamer, the videoStreamer of this system; see rtc/streamer.h for its contract. It owns
// the two threads: the receiver keeps the newest frame the grabber delivered (FrameHandover),
// and the output thread waits for its turns (TurnSignal, OutputPacer), hands each turn's frame
// with the session's current encoder to its FrameEncoder, which encodes and sends it, and gives
// up after too many errors. Reinit puts a new encoder of the new size in the session's
// CurrentEncoder.
//
// Locks: runMu_ serialises start and close; frameMu_ guards the hand-over, whether the streamer
// is open and the rate. Order: runMu_, then frameMu_, then the CurrentEncoder's and the
// TurnSignal's leaf locks. None is held while encoding or sending.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "rtc/internal/frame_encoder.h"
#include "rtc/internal/frame_handover.h"
#include "rtc/internal/turn_signal.h"
#include "rtc/streamer.h"

namespace qv::rtc::internal {

class rtcStreamer final : public videoStreamer {
 public:
  rtcStreamer(std::unique_ptr<PayloadSender> sender, capture::ScreenGrabber& grabber,
              CurrentEncoder& encoder, int fps, encoders::EncoderConfig* config,
              encoders::Codec codec, const encoders::Service& encService, MediaMetrics& metrics,
              StillPacing still);
  ~rtcStreamer() override;

  void ForceKeyFrame() override;
  void SetBitrate(int64_t bitsPerSecond) override;
  Status Reinit(encoders::Point size) override;
  void close() override;
  void start() override;

 private:
  // The encoder in use while the streamer is open; null once closed.
  SharedEncoder openEncoder();

  // Output thread.
  void runOutput();
  void prepareGrabber();
  std::optional<EncodeTurn> takeTurn();
  // Counts an error of the turn; true when the output must give up.
  bool tooManyErrors(int& errors, int64_t sent, const Error& error);
  // The turn's frame went out: it is no longer in use.
  void turnSent(int64_t sent);
  void stopOutput(int64_t sent);
  // Receiver thread.
  void runReceiver();

  const StreamingMode mode_;
  capture::ScreenGrabber& screen_;
  // The grabber's changed rectangles, read only for the delta encoder; null otherwise.
  capture::DirtyRectSource* const rectSource_;
  CurrentEncoder& encoder_;
  const int fps_;
  encoders::EncoderConfig* const encoderConfig_;
  const encoders::Codec codec_;
  const encoders::Service& encService_;
  const StillPacing still_;
  MediaMetrics& metrics_;
  TurnSignal turns_;

  std::mutex frameMu_;
  FrameHandover handover_;  // guarded by frameMu_
  bool open_ = true;        // guarded by frameMu_; false once closed
  // The last rate asked for (0: none), for the encoder a resize puts in place; guarded by frameMu_.
  int64_t bitrate_ = 0;

  // The output thread's own.
  FrameEncoder frames_;
  int64_t takenSequence_ = 0;  // of the frame taken last

  std::mutex runMu_;
  bool started_ = false;  // guarded by runMu_
  bool closed_ = false;   // guarded by runMu_
  std::thread output_;    // guarded by runMu_
  std::thread receiver_;  // guarded by runMu_
};

}  // namespace qv::rtc::internal
