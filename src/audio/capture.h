// The audio ring reader: maps the desk's audio section "Local\QVAudio_<session id>" read-only
// and hands out its PCM (48 kHz, stereo, signed 16-bit little-endian) in frames of 20 ms. The
// desk never learns how far we have read; we keep our own read position, starting at the desk's
// position at open so older sound is skipped. When the desk overruns us by a whole ring, the
// ring looks empty or old sound is read as new; nothing can tell.
//
// ReadFrame, ReadFrameAsInt16 and Close may be called from different threads; they exclude
// each other.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "audio/pool.h"
#include "common/error.h"
#include "shmem/section.h"

namespace qv::audio {

class AudioCapture;

// Opens and maps the session's audio ring, one attempt; the caller decides whether to retry. A
// section that trust does not accept (shmem::CheckSectionTrust) is refused unmapped.
[[nodiscard]] Result<std::unique_ptr<AudioCapture>> NewAudioCapture(
    std::string_view session_id, const shmem::SectionTrust& trust = {});

class AudioCapture {
 public:
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // The next 3,840 bytes of the ring, lent from the byte-frame pool (give them back with
  // ReturnByteFrame); none while less than a frame is waiting, or once closed.
  std::optional<Bytes> ReadFrame();

  // The next frame as 1,920 samples, lent from the sample-frame pool; none as for ReadFrame.
  std::optional<Samples> ReadFrameAsInt16();

  // Unmaps the ring; later reads give none.
  void Close();

 private:
  friend Result<std::unique_ptr<AudioCapture>> NewAudioCapture(
      std::string_view session_id, const shmem::SectionTrust& trust);
  explicit AudioCapture(shmem::Mapping view);

  uint32_t LoadWritePos() const;  // needs mu_ held and the view mapped

  std::mutex mu_;
  shmem::Mapping view_;        // guarded by mu_; the section's first 96,064 bytes
  uint32_t localReadPos_ = 0;  // guarded by mu_; always below the ring size
};

}  // namespace qv::audio
