// The desk's side of an audio ring for tests: creates the section of a session id unique to the
// test, writes PCM at the desk's position and publishes it as the desk does (bytes first, then
// WritePos with release order). Unlinks the section when done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shmem/section.h"

namespace qv::audio::testing {

class FakeDesk {
 public:
  // A session id no section exists for yet.
  static std::string UniqueSessionId();

  // section_bytes beyond the layout's 96,064 let a test see how much a reader maps.
  explicit FakeDesk(uint32_t write_pos = 0, size_t section_bytes = 0);
  ~FakeDesk();
  FakeDesk(const FakeDesk&) = delete;
  FakeDesk& operator=(const FakeDesk&) = delete;

  const std::string& session_id() const { return session_id_; }
  std::string section_name() const { return "Local\\QVAudio_" + session_id_; }

  // Writes bytes into the ring at the desk's position, wrapping, then advances WritePos.
  void Write(std::span<const uint8_t> bytes);

 private:
  void PublishWritePos(uint32_t write_pos);

  std::string session_id_;
  shmem::Mapping section_;
  uint32_t write_pos_;
};

// count bytes whose values depend on their index, so a frame read from the wrong place shows.
std::vector<uint8_t> Pattern(size_t count, uint8_t seed = 0);

// Interleaved stereo 16-bit samples of a tone, left at hz, right at 1.5 × hz.
std::vector<int16_t> StereoTone(size_t frames, double hz, size_t first_frame = 0);

// The samples as little-endian bytes, as the desk writes them.
std::vector<uint8_t> AsBytes(std::span<const int16_t> samples);

}  // namespace qv::audio::testing
