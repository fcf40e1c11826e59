// Offer processing, continued: the encoder for the window's size and frame rate, with its
// fallbacks, and the video-track streamer.
#include <utility>

#include "common/log.h"
#include "rtc/peer_conn.h"

namespace qv::rtc {

// Runs before createStreamer, which reads the encoder, the video size and setup from here. On
// failure the encoder and the sizes keep their earlier values, though setup may have changed.
Status RemoteScreenPeerConn::createEncoder(encoders::Codec negotiatedCodec) {
  setup.fps = grabber->Fps();
  // A positive profile rate wins: with 30 from the grabber and 60 in the profile the result is 60,
  // while a profile value of 0 keeps 30.
  if (encoderConfig && encoderConfig->FPS > 0) setup.fps = static_cast<int>(encoderConfig->FPS);
  auto created = newEncoder(negotiatedCodec);
  if (!created) return std::unexpected(std::move(created).error());
  SharedEncoder shared = ShareEncoder(std::move(*created));
  Result<encoders::Point> size = shared->VideoSize();
  if (!size) return std::unexpected(std::move(size).error());
  log::Printf("✓ Encoder created: codec=%d, mode=%d, size=%lldx%lld, fps=%d", setup.finalCodec,
              StreamingModeOf(setup.finalCodec), static_cast<long long>(size->X),
              static_cast<long long>(size->Y), setup.fps);
  // The size the encoder reports is stored, not the one requested from it.
  videoWidth = size->X;
  videoHeight = size->Y;
  rememberWindowSize();
  std::lock_guard lock(mu);
  encoder = std::move(shared);
  return {};
}

// The profile's codec first; if that fails, the data-channel set-up tries the profile's
// fallback and the video-track set-up the negotiated codec. Sets setup.finalCodec.
Result<std::unique_ptr<encoders::Encoder>> RemoteScreenPeerConn::newEncoder(encoders::Codec negotiatedCodec) {
  const capture::Rectangle& bounds = grabber->Screen().Bounds;
  const encoders::Point size{bounds.Width(), bounds.Height()};
  if (!encoderConfig) {
    setup.finalCodec = negotiatedCodec;
    return encService.NewEncoder(negotiatedCodec, size, setup.fps);
  }
  const encoders::Codec primary = encoderConfig->Codec;
  // Set before the attempt and overwritten by either fallback, so it names the codec tried last.
  setup.finalCodec = primary;
  auto created = encService.NewEncoderWithConfig(primary, size, setup.fps, encoderConfig.get());
  if (created) return created;
  if (setup.dataChannel) {
    log::Printf("Failed to create encoder with codec %d, trying fallback: %s", primary,
                created.error().message().c_str());
    setup.finalCodec = encoderConfig->FallbackCodec;
    // There is no third attempt: an error here goes through createEncoder and fails the offer.
    return encService.NewEncoderWithConfig(setup.finalCodec, size, setup.fps, encoderConfig.get());
  }
  log::Printf("Failed to create encoder with codec %d, using negotiated: %s", primary,
              created.error().message().c_str());
  setup.finalCodec = negotiatedCodec;
  // Unlike the data-channel fallback, this call is not given the profile's config.
  return encService.NewEncoder(negotiatedCodec, size, setup.fps);
}

// Only builds the streamer; startStreamers starts it later. VideoSize() can be called with mu held
// because it reads atomics and takes no lock.
void RemoteScreenPeerConn::createStreamer() {
  std::lock_guard lock(mu);
  streamer = newRTCStreamerWithConfig(videoWriter, nullptr, *grabber, encoder, VideoSize(),
                                      setup.fps, encoderConfig.get(), setup.finalCodec, encService);
  log::Printf("✓ Streamer created for VideoTrack mode");
}

}  // namespace qv::rtc
