// SessionMedia: what one session sends. It owns the session's current encoder (made with the
// profile's codec or its fallback; current_encoder.h, which holds the video's size and which a
// resize replaces), the video streamer that feeds it from the grabber, the audio streamer, and
// the writers of the tracks both write to. It keeps the desk's window size as the grabber last
// reported it.
//
// Video goes on the track (a streamer made with CreateTrackStreamer once the encoder exists) or
// over the browser's data channel (each channel that opens gets a streamer of its own through
// BindChannel). Nothing streams before Start; after Close nothing starts again. Destroying it
// without Close stops the streamers quietly.
//
// Threads: every operation is safe from any thread. The streamers' own threads never call back
// into this object. Close waits for the streamers' frames in progress, so it must not run on a
// thread those wait on (none of the peer connection's). The grabber, the encoder service, the
// config and the metrics are borrowed and outlive the object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/streamer.h"
#include "capture/screen_grabber.h"
#include "common/error.h"
#include "encoders/profile.h"
#include "encoders/service.h"
#include "rtc/media_metrics.h"
#include "rtc/streamer.h"
#include "rtc/webrtc/data_channel_interface.h"

namespace qv::rtc {

class SessionMedia {
 public:
  // config may be null: the negotiated codec is then encoded with its own defaults.
  SessionMedia(capture::ScreenGrabber& grabber, const encoders::Service& encService,
               encoders::EncoderConfig* config, audio::StreamerOptions audioOptions,
               MediaMetrics& metrics);
  SessionMedia(const SessionMedia&) = delete;
  SessionMedia& operator=(const SessionMedia&) = delete;

  // Where the streamers write; audio may be null (the session has no sound). The sound written
  // is counted in the metrics.
  void SetTracks(std::shared_ptr<SampleWriter> video, std::unique_ptr<SampleWriter> audio);
  // The profile's codec first; if that fails, the data-channel set-up tries the profile's
  // fallback and the video-track set-up the negotiated codec. Takes the picture size from the
  // encoder it made.
  [[nodiscard]] Status CreateEncoder(encoders::Codec negotiated, bool dataChannelSetup);
  // The video-track streamer, for the encoder made before.
  void CreateTrackStreamer();
  // Whether the encoder's codec sends its pictures over the data channel.
  bool SendsOnDataChannel() const;
  // Replaces the streamer with one that sends on this channel (null: sends nothing).
  void BindChannel(std::shared_ptr<webrtc::DataChannelInterface> channel);
  // Starts the data-channel streamer once its channel is open.
  void StartChannelStreamer();
  // Starts the track's streamer (the data channel's starts with its channel) and the sound; the
  // first start counts a session in the metrics, which Close ends.
  void Start(const std::string& sessionID, bool dataChannelSetup);

  // The browser's key-frame request (RTCP or the page's own), counted in the metrics.
  void ForceKeyFrame();
  void SetBitrate(int64_t bitsPerSecond);
  // Moves the stream to the size the desk confirmed; on failure the old size stays.
  void Resize(encoders::Point size);

  // The size of the encoded video; (0, 0) before the encoder exists.
  encoders::Point VideoSize() const;
  // The desk's window size as the grabber last reported it.
  encoders::Point WindowSize() const;

  // Stops the sound and the streamer, the grabber, and closes the encoder. A repeated call
  // stops the streamer again, which does nothing more.
  void Close();

 private:
  Result<std::unique_ptr<encoders::Encoder>> newEncoder(encoders::Codec negotiated,
                                                        bool dataChannelSetup, int rate,
                                                        encoders::Codec& codec) const;
  std::unique_ptr<videoStreamer> newStreamer(std::shared_ptr<webrtc::DataChannelInterface> channel);
  std::shared_ptr<videoStreamer> currentStreamer();
  // Copies the grabber's window size, which only Resize changes once streaming has begun.
  void rememberWindowSize();

  capture::ScreenGrabber& grabber_;
  const encoders::Service& encService_;
  encoders::EncoderConfig* const config_;
  const audio::StreamerOptions audioOptions_;
  MediaMetrics& metrics_;
  CurrentEncoder encoder_;  // released by Close

  mutable std::mutex windowMu_;
  encoders::Point windowSize_{0, 0};  // guarded by windowMu_

  mutable std::mutex mu_;
  bool closed_ = false;           // guarded by mu_
  bool counted_ = false;          // guarded by mu_; a started session the metrics have not seen end
  encoders::Codec finalCodec_{};  // guarded by mu_
  int fps_ = 0;                   // guarded by mu_
  std::shared_ptr<SampleWriter> videoWriter_;            // guarded by mu_
  std::unique_ptr<SampleWriter> audioWriter_;            // guarded by mu_
  std::shared_ptr<videoStreamer> streamer_;              // guarded by mu_
  std::unique_ptr<audio::AudioStreamer> audioStreamer_;  // guarded by mu_
};

}  // namespace qv::rtc
