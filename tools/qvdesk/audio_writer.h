// The desk's side of the audio ring: creates the section, fills in the format header and
// appends 48 kHz stereo s16le PCM (a 440 Hz tone at -12 dBFS, or silence when muted) with
// wrap-around, publishing WritePos (always below 96,000) with release order after the bytes.
// Unlinks the section when destroyed. Not thread-safe: one writer thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "shmem/section.h"

namespace qv::desk {

inline constexpr size_t kAudioBytesPerFrame = 4;  // one stereo sample pair
inline constexpr size_t kAudioChunkFrames = 960;  // 20 ms at 48 kHz

// Sample number index of the tone (the same value on both channels).
int16_t ToneSample(uint64_t index);

class AudioWriter {
 public:
  // Creates the audio section (owner-only, or shared with the desk's group).
  [[nodiscard]] static Result<std::unique_ptr<AudioWriter>> Create(std::string name, bool mute,
                                                                   shmem::Sharing sharing = shmem::Sharing::kOwner);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Appends frames sample pairs of the tone or of silence (at most one ring's worth) and
  // publishes them.
  void Write(size_t frames);
  // Appends recorded 48 kHz stereo s16 samples (interleaved; at most one ring's worth) and
  // publishes them.
  void WritePcm(std::span<const int16_t> samples);

  uint32_t write_pos() const;
  uint64_t frames_written() const { return frames_written_; }
  const std::string& name() const { return name_; }

 private:
  AudioWriter(std::string name, shmem::Mapping mapping, bool mute);
  void InitHeader();
  void CopyIntoRing(const uint8_t* bytes, size_t size, uint32_t position);

  std::string name_;
  shmem::Mapping mapping_;
  bool mute_;
  uint64_t frames_written_ = 0;
  std::vector<int16_t> chunk_;
};

}  // namespace qv::desk
