#include "rtc/internal/rtc_streamer.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "encoders/bitrate_control.h"
#include "encoders/still_refinement.h"
#include "rtc/internal/duration_text.h"
#include "rtc/internal/output_pacer.h"

namespace qv::rtc::internal {
namespace {

// Errors logged per streamer, and the count above which the output thread gives up.
constexpr int kLoggedErrors = 5;
constexpr int kMaxErrors = 20;
constexpr int64_t kStatsEvery = 300;

// How long the receiver waits on the raw queue before it looks at the stop signal and the RGBA
// queue again. The grabber hands RGBA copies only while the raw queue is full, so a frame never
// waits for this; it only bounds how late the receiver notices close().
constexpr std::chrono::milliseconds kReceiverWait{10};

// Passes a rate to an encoder that takes one (encoders::BitrateControl); 0 leaves it alone.
void ApplyBitrate(encoders::Encoder* target, int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return;
  if (auto* control = dynamic_cast<encoders::BitrateControl*>(target)) {
    control->SetBitrate(bitsPerSecond);
  }
}

// The picture of a screen gone still is encoded once more, sharp where the encoder can do so.
void RefineStill(encoders::Encoder& encoder) {
  if (auto* refinement = dynamic_cast<encoders::StillRefinement*>(&encoder)) {
    refinement->RefineNextFrame();
  }
}

}  // namespace

rtcStreamer::rtcStreamer(std::unique_ptr<PayloadSender> sender, capture::ScreenGrabber& grabber,
                         CurrentEncoder& encoder, int fps, encoders::EncoderConfig* config,
                         encoders::Codec codec, const encoders::Service& encService,
                         MediaMetrics& metrics, StillPacing still)
    : mode_(StreamingModeOf(codec)),
      screen_(grabber),
      rectSource_(codec == encoders::kCodecDelta ? dynamic_cast<capture::DirtyRectSource*>(&grabber)
                                                 : nullptr),
      encoder_(encoder),
      fps_(std::max(fps, 1)),
      encoderConfig_(config),
      codec_(codec),
      encService_(encService),
      still_(still),
      metrics_(metrics),
      handover_(grabber),
      frames_(codec, std::move(sender), metrics) {}

rtcStreamer::~rtcStreamer() { close(); }

void rtcStreamer::start() {
  std::lock_guard lock(runMu_);
  if (started_ || closed_) return;
  started_ = true;
  log::Printf("✓ Starting streamer: mode=%d, codec=%d", mode_, codec_);
  output_ = std::thread([this] { runOutput(); });
  receiver_ = std::thread([this] { runReceiver(); });
}

void rtcStreamer::close() {
  std::lock_guard lock(runMu_);
  if (closed_) return;
  closed_ = true;
  turns_.Stop();
  if (output_.joinable()) output_.join();
  if (receiver_.joinable()) receiver_.join();
  std::lock_guard frameLock(frameMu_);
  // The output thread gives back what it holds when it stops on the signal, but not after too
  // many errors, while the receiver went on taking frames.
  handover_.GiveBackAll();
  open_ = false;
}

SharedEncoder rtcStreamer::openEncoder() {
  std::lock_guard lock(frameMu_);
  return open_ ? encoder_.Get().encoder : nullptr;
}

void rtcStreamer::ForceKeyFrame() {
  SharedEncoder current = openEncoder();
  if (!current) return;
  current->ForceKeyFrame();
  log::Printf("✓ Keyframe requested via encoder interface");
  // A still screen would carry the key frame only at its next keep-alive.
  turns_.KeyFrameWanted();
}

void rtcStreamer::SetBitrate(int64_t bitsPerSecond) {
  SharedEncoder current;
  {
    std::lock_guard lock(frameMu_);
    bitrate_ = bitsPerSecond;
    if (open_) current = encoder_.Get().encoder;
  }
  ApplyBitrate(current.get(), bitsPerSecond);
}

Status rtcStreamer::Reinit(encoders::Point newSize) {
  log::Printf("✓ Streamer re-initializing for %lldx%lld", static_cast<long long>(newSize.X),
              static_cast<long long>(newSize.Y));
  if (Status grabbed = screen_.Reinit(newSize.X, newSize.Y); !grabbed) {
    return Wrap("grabber reinit failed: %s", grabbed.error());
  }
  auto created = encService_.NewEncoderWithConfig(codec_, newSize, fps_, encoderConfig_);
  if (!created) return Wrap("encoder re-creation failed: %s", created.error());
  // Holds the old encoder once replaced; the output thread keeps its own reference to it until
  // its frame is done.
  SharedEncoder replaced = ShareEncoder(std::move(*created));
  {
    std::lock_guard lock(frameMu_);
    if (!open_) return Fail("streamer is closed");
    // A link that is narrower than the profile stays so after a resize: the new encoder starts at
    // the rate the loss controller last chose, not at the profile's.
    ApplyBitrate(replaced.get(), bitrate_);
    if (!encoder_.Replace(replaced, newSize)) return Fail("streamer is closed");
  }
  log::Printf("✓ Streamer re-initialized successfully with new encoder");
  ForceKeyFrame();
  return {};
}

void rtcStreamer::runOutput() {
  prepareGrabber();
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps_);
  log::Printf("✓ Fixed-rate output enabled: %d FPS (interval: %s)", fps_,
              DurationText(interval).c_str());
  OutputPacer pacer(interval, still_, OutputPacer::Clock::now());
  int errors = 0;
  int64_t sent = 0;
  while (turns_.WaitForTurn(pacer)) {
    const OutputPacer::Clock::time_point turnStart = OutputPacer::Clock::now();
    std::optional<EncodeTurn> turn = takeTurn();
    if (!turn) {  // no frame yet
      pacer.Waited(turnStart);
      continue;
    }
    if (!turn->fresh && pacer.RefinementDue(turnStart)) RefineStill(*turn->encoder);
    pacer.Turned(turnStart, turn->fresh);
    if (Status streamed = frames_.Encode(*turn); !streamed) {
      if (tooManyErrors(errors, sent, streamed.error())) return;
      continue;
    }
    turnSent(++sent);
  }
  stopOutput(sent);
}

void rtcStreamer::prepareGrabber() {
  screen_.SetCalcDiffRect(codec_ == encoders::kCodecDelta);
  screen_.Start();
  log::Printf("✓ Screen grabber started");
  screen_.SetTargetFPS(fps_);
  log::Printf("✓ Parametric FPS set: %d", fps_);
}

// None before the first frame arrived. The encoder is taken with the frame, so a concurrent
// Reinit takes effect from the next turn on.
std::optional<EncodeTurn> rtcStreamer::takeTurn() {
  EncodeTurn turn;
  {
    std::lock_guard lock(frameMu_);
    std::optional<FrameTake> frame = handover_.Take();
    if (!frame || !open_) return std::nullopt;
    CurrentEncoder::InUse current = encoder_.Get();
    if (!current.encoder) return std::nullopt;
    turn.frame = std::move(*frame);
    turn.encoder = std::move(current.encoder);
    turn.size = current.size;
  }
  turn.fresh = turn.frame.sequence != takenSequence_;
  takenSequence_ = turn.frame.sequence;
  return turn;
}

bool rtcStreamer::tooManyErrors(int& errors, int64_t sent, const Error& error) {
  ++errors;
  if (errors <= kLoggedErrors) {
    log::Printf("✗ Stream error at frame %lld: %s", static_cast<long long>(sent),
                error.message().c_str());
  }
  if (errors <= kMaxErrors) return false;
  log::Printf("✗ Too many stream errors (%d), stopping streamer", errors);
  return true;
}

void rtcStreamer::turnSent(int64_t sent) {
  int64_t received = 0;
  bool isRaw = false;
  {
    std::lock_guard lock(frameMu_);
    handover_.Done();
    received = handover_.received();
    isRaw = handover_.isRaw();
  }
  if (sent == 1 || sent % kStatsEvery == 0) {
    log::Printf("✓ Output stats: sent=%lld, received=%lld, FPS=%d (isRaw=%s)",
                static_cast<long long>(sent), static_cast<long long>(received), fps_,
                BoolText(isRaw));
  }
}

void rtcStreamer::stopOutput(int64_t sent) {
  std::lock_guard lock(frameMu_);
  log::Printf("✓ Streamer stopped after sending %lld frames (received: %lld, skipped: %lld)",
              static_cast<long long>(sent), static_cast<long long>(handover_.received()),
              static_cast<long long>(frames_.Skipped()));
  handover_.GiveBackAll();
}

void rtcStreamer::runReceiver() {
  while (!turns_.Stopped()) {
    if (std::optional<RgbaImagePtr> image = screen_.Frames().TryPop()) {
      std::vector<shmem::DirtyRectInfo> rects;
      if (rectSource_) rects = rectSource_->GetNextDirtyRects();
      {
        std::lock_guard lock(frameMu_);
        if (handover_.OfferRgba(std::move(*image), std::move(rects))) metrics_.framesDropped.Add();
      }
      turns_.FrameArrived();
      continue;
    }
    std::optional<shmem::RawFrame> raw = screen_.RawFrames().PopFor(kReceiverWait);
    if (raw) {
      {
        std::lock_guard lock(frameMu_);
        if (handover_.OfferRaw(std::move(*raw))) metrics_.framesDropped.Add();
      }
      turns_.FrameArrived();
    } else if (screen_.RawFrames().closed()) {
      return;  // the grabber stopped
    }
  }
}

}  // namespace qv::rtc::internal
