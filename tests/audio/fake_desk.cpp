/*
 * Plays the writing side of the audio ring and generates the sound that tests feed through it. The
 * constructor lays out a header at the start of a new section, and Write fills the ring behind it
 * and then publishes the new position. The position is kept unwrapped in the object and copied to
 * the header, so readers have to reduce it to a ring offset themselves.
 */
#include "audio/fake_desk.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

#include "common/strings.h"
#include "shmem/audio_layout.h"

namespace qv::audio::testing {

using shmem::AudioSharedMemHeader;
using shmem::kAudioRingBytes;
using shmem::kAudioRingOffset;

std::string FakeDesk::UniqueSessionId() {
  // The counter separates desks within a process and the process id separates test programs
  // running at once.
  static std::atomic<int> next{0};
  return Sprintf("audio-test-%d-%d", static_cast<int>(::getpid()), next++);
}

FakeDesk::FakeDesk(uint32_t write_pos, size_t section_bytes)
    : session_id_(UniqueSessionId()), write_pos_(write_pos) {
  // The larger of the two sizes, so the default of 0 still gives room for the header and the full
  // ring.
  auto section =
      shmem::CreateSection(section_name(), std::max(section_bytes, shmem::kAudioSectionBytes));
  if (!section) ADD_FAILURE() << section.error().message();
  section_ = std::move(*section);
  AudioSharedMemHeader header{};
  header.SampleRate = shmem::kAudioSampleRate;
  header.Channels = shmem::kAudioChannels;
  header.BitsPerSample = shmem::kAudioBitsPerSample;
  header.WritePos = write_pos;
  std::memcpy(section_.data(), &header, sizeof header);
}

FakeDesk::~FakeDesk() { (void)shmem::UnlinkSection(section_name()); }

void FakeDesk::Write(std::span<const uint8_t> bytes) {
  uint8_t* ring = section_.data() + kAudioRingOffset;
  uint32_t pos = write_pos_;
  for (uint8_t byte : bytes) {
    // Wrapped per byte: from position 95,999, the first byte lands at offset 95,999 and the second
    // at 0. More than a ring's worth in one call overwrites its own beginning.
    ring[pos % kAudioRingBytes] = byte;
    ++pos;
  }
  PublishWritePos(pos);
}

void FakeDesk::PublishWritePos(uint32_t write_pos) {
  write_pos_ = write_pos;
  auto* field =
      reinterpret_cast<uint32_t*>(section_.data() + offsetof(AudioSharedMemHeader, WritePos));
  // The release store keeps the ring bytes ahead of the position: a reader that loads this value
  // with acquire order also sees the sound before it.
  std::atomic_ref<uint32_t>(*field).store(write_pos, std::memory_order_release);
}

std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  // i * 7 alone would repeat after 256 bytes; the slow i / 251 term shifts it. With seed 0, byte 0
  // is 0 while byte 256 is 1,793 modulo 256, which is 1.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
  return bytes;
}

std::vector<int16_t> StereoTone(size_t frames, double hz, size_t first_frame) {
  std::vector<int16_t> samples;
  samples.reserve(frames * 2);
  // Time follows the absolute frame number, so a later call with a matching first_frame continues
  // the wave without a jump.
  for (size_t i = first_frame; i < first_frame + frames; ++i) {
    const double t = static_cast<double>(i) / shmem::kAudioSampleRate;
    samples.push_back(static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * t)));
    samples.push_back(static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * 1.5 * hz * t)));
  }
  return samples;
}

std::vector<uint8_t> AsBytes(std::span<const int16_t> samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (int16_t sample : samples) {
    // Going through unsigned keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE, FF.
    const auto value = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

}  // namespace qv::audio::testing
