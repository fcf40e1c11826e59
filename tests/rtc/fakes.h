// Stand-ins for the session's collaborators: a screen grabber fed by the test (or by a thread
// of its own, as the real one), an encoder whose calls the test observes and can hold up, an
// encoder service, a video provider and a sample writer. Every fake is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_writer.h"
#include "capture/screen_grabber.h"
#include "capture/video_provider.h"
#include "encoders/bitrate_control.h"
#include "encoders/delta_encoder.h"
#include "encoders/service.h"
#include "encoders/still_refinement.h"

namespace qv::rtc::fakes {

// A condition that tests wait on instead of sleeping; a generous deadline keeps a broken test
// from hanging.
class Signal {
 public:
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu);
    return changed_.wait_for(lock, std::chrono::seconds(10), pred);
  }
  void Notify() {
    std::lock_guard lock(mu);
    changed_.notify_all();
  }
  std::mutex mu;

 private:
  std::condition_variable changed_;
};

class FakeGrabber final : public capture::ScreenGrabber {
 public:
  // selfFeeding: once started, a thread of its own offers a frame of the window's size every
  // millisecond until Stop, then ends both queues, as the real grabber does.
  FakeGrabber(int64_t width, int64_t height, int fps = 30, bool selfFeeding = false);
  ~FakeGrabber() override;

  int Fps() const override { return fps_; }
  BoundedQueue<RgbaImagePtr>& Frames() override { return frames_; }
  BoundedQueue<shmem::RawFrame>& RawFrames() override { return rawFrames_; }
  Status Reinit(int64_t width, int64_t height) override;
  void ReturnFrame(RgbaImagePtr image) override;
  void ReturnRawFrame(shmem::RawFrame) override {}
  const capture::ApplicationWindow& Screen() const override { return window_; }
  void SetCalcDiffRect(bool on) override { calcDiffRect = on; }
  void SetTargetFPS(int rate) override { targetFps = rate; }
  void Start() override;
  void Stop() override;

  // Offers an RGBA frame and returns its address, by which ReturnFrame reports it.
  const RgbaImage* Push(int64_t width, int64_t height);
  std::vector<const RgbaImage*> Returned();
  bool WaitReturned(const RgbaImage* image);

  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> feederEnded{false};
  std::atomic<bool> calcDiffRect{false};
  std::atomic<int> targetFps{0};
  std::function<Status()> reinitResult = [] { return Status{}; };

 private:
  void feed();

  capture::ApplicationWindow window_;
  const int fps_;
  const bool selfFeeding_;
  BoundedQueue<RgbaImagePtr> frames_{60};
  BoundedQueue<shmem::RawFrame> rawFrames_{60};
  Signal returnedSignal_;
  std::vector<const RgbaImage*> returned_;  // guarded by returnedSignal_.mu
  std::thread feeder_;
};

// What a fake encoder saw, kept beyond the encoder's life.
struct EncoderRecord {
  Signal signal;
  std::vector<std::pair<int64_t, int64_t>> encodedSizes;  // guarded by signal.mu
  std::vector<const RgbaImage*> encodedFrames;            // guarded by signal.mu
  std::vector<size_t> rawRectCounts;                      // guarded by signal.mu; per EncodeRaw
  // Per encode: whether RefineNextFrame came before it.
  std::vector<bool> refined;  // guarded by signal.mu
  bool refineNext = false;    // guarded by signal.mu
  // What the streamer told it before each encode, for an encoder taking rectangles.
  std::vector<std::vector<encoders::DirtyRect>> toldRects;  // guarded by signal.mu
  std::atomic<int> keyFrames{0};
  std::atomic<int64_t> bitrate{0};  // the last SetBitrate's; 0 before any
  std::atomic<int> returnedBuffers{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> encoding{false};
  std::atomic<bool> closedWhileEncoding{false};
  std::atomic<bool> failEncodes{false};
  // While held, Encode waits for Release after announcing the frame.
  bool held = false;  // guarded by signal.mu

  void Hold();
  void Release();
  size_t EncodeCount();
  bool WaitEncodes(size_t count);
};

// Encodes frames of exactly its size into a 3-byte payload; refuses other sizes.
class FakeEncoder final : public encoders::Encoder,
                          public encoders::ExternalRectsInput,
                          public encoders::BitrateControl,
                          public encoders::StillRefinement {
 public:
  FakeEncoder(encoders::Point size, std::shared_ptr<EncoderRecord> record)
      : size_(size), record_(std::move(record)) {}

  Status Close() override;
  Result<encoders::Payload> Encode(const RgbaImage& frame) override;
  Result<encoders::Payload> EncodeRaw(const shmem::RawFrame& frame) override;
  void ForceKeyFrame() override { ++record_->keyFrames; }
  void ReturnBuffer(encoders::Payload) override { ++record_->returnedBuffers; }
  Result<encoders::Point> VideoSize() const override { return size_; }
  void SetExternalRects(std::vector<encoders::DirtyRect> rects) override;
  void SetBitrate(int64_t bitsPerSecond) override { record_->bitrate = bitsPerSecond; }
  void RefineNextFrame() override;

 private:
  Result<encoders::Payload> encode(int64_t width, int64_t height, const RgbaImage* frame);

  const encoders::Point size_;
  const std::shared_ptr<EncoderRecord> record_;
};

// Makes fake encoders for the codecs it supports, each reporting into a record of its own.
class FakeEncoderService final : public encoders::Service {
 public:
  explicit FakeEncoderService(std::set<encoders::Codec> supported = {encoders::kCodecH264})
      : supported_(std::move(supported)) {}

  Result<std::unique_ptr<encoders::Encoder>> NewEncoder(encoders::Codec codec, encoders::Point size,
                                                        int fps) const override;
  Result<std::unique_ptr<encoders::Encoder>> NewEncoderWithConfig(
      encoders::Codec codec, encoders::Point size, int fps,
      encoders::EncoderConfig* config) const override;
  bool Supports(encoders::Codec codec) const override { return supported_.contains(codec); }

  std::vector<std::shared_ptr<EncoderRecord>> Records() const;
  std::vector<encoders::Codec> CreatedCodecs() const;

 private:
  const std::set<encoders::Codec> supported_;
  mutable std::mutex mu_;
  mutable std::vector<std::shared_ptr<EncoderRecord>> records_;  // guarded by mu_
  mutable std::vector<encoders::Codec> codecs_;                  // guarded by mu_
};

class FakeVideoProvider final : public capture::Service {
 public:
  Status AddHwnd(uintptr_t) override { return {}; }
  Result<std::unique_ptr<capture::ScreenGrabber>> CreateScreenGrabber(
      const capture::ApplicationWindow& window, int fps) override;
  Result<std::vector<capture::ApplicationWindow>> Screens() override { return screens; }

  Result<std::vector<capture::ApplicationWindow>> screens;
  std::optional<Error> grabberError;
  std::vector<capture::ApplicationWindow> grabbedWindows;
  std::vector<int> grabbedFps;
};

// Records the samples written to it; can refuse them.
class RecordingWriter final : public audio::SampleWriter {
 public:
  Status WriteSample(std::span<const uint8_t> data, std::chrono::nanoseconds duration) override;
  size_t Count();
  bool WaitCount(size_t count);
  std::vector<std::chrono::nanoseconds> Durations();

  std::atomic<bool> fail{false};

 private:
  Signal signal_;
  std::vector<std::chrono::nanoseconds> durations_;  // guarded by signal_.mu
};

// How often fragment occurs in text (the log lines a test captured).
size_t Occurrences(const std::string& text, const std::string& fragment);

// Threads of this process now that carry its name: all but GStreamer's streaming threads.
size_t ThreadCount();

}  // namespace qv::rtc::fakes
