// Synthetic media for the browser test: a moving H.264 picture from x264 and a 440 Hz Opus tone,
// written to sample tracks in real time from two threads that this object owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "rtc/webrtc/track.h"

namespace qv::rtc::webrtc::e2e {

struct MediaCounters {
  std::atomic<int> video_frames{0};  // access units written
  std::atomic<int> key_frames{0};
  std::atomic<int> audio_packets{0};
  std::atomic<int> write_errors{0};
};

class SyntheticMedia {
 public:
  // With withhold_first_key_frame the stream starts without a key frame, so the browser cannot
  // decode anything until a key-frame request (RequestKeyFrame) has been answered.
  SyntheticMedia(std::shared_ptr<SampleTrack> video, std::shared_ptr<SampleTrack> audio, int width,
                 int height, bool withhold_first_key_frame);
  ~SyntheticMedia();  // stops and joins

  void Start();
  void RequestKeyFrame() { key_frame_requested_ = true; }
  const MediaCounters& counters() const { return counters_; }

 private:
  void RunVideo();
  void RunAudio();

  const std::shared_ptr<SampleTrack> video_;
  const std::shared_ptr<SampleTrack> audio_;
  const int width_;
  const int height_;
  const bool withhold_first_key_frame_;
  std::atomic<bool> key_frame_requested_{false};
  std::atomic<bool> running_{false};
  MediaCounters counters_;
  std::thread video_thread_;
  std::thread audio_thread_;
};

}  // namespace qv::rtc::webrtc::e2e
