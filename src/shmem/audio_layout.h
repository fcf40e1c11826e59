// Byte layout of the audio ring: the desk writes 48 kHz stereo signed 16-bit little-endian PCM
// into a 96,000-byte ring at offset 64 and advances WritePos after the bytes (release order).
// Readers map the first 96,064 bytes read-only. Shared with every desk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::shmem {

inline constexpr uint32_t kAudioSampleRate = 48'000;
inline constexpr uint16_t kAudioChannels = 2;
inline constexpr uint16_t kAudioBitsPerSample = 16;
inline constexpr size_t kAudioRingOffset = 64;
inline constexpr size_t kAudioRingBytes = 96'000;
inline constexpr size_t kAudioSectionBytes = kAudioRingOffset + kAudioRingBytes;  // 96,064

#pragma pack(push, 1)
struct AudioSharedMemHeader {
  uint32_t SampleRate;
  uint16_t Channels;
  uint16_t BitsPerSample;
  uint32_t BytesPerFrame;
  uint32_t BufferSize;
  uint32_t WritePos;
  uint32_t ReadPos;
  uint32_t FramesReady;
  uint32_t ProducerActive;
  uint32_t Sequence;
  uint8_t Reserved[20];
};
#pragma pack(pop)

static_assert(sizeof(AudioSharedMemHeader) == 56);
static_assert(std::is_trivially_copyable_v<AudioSharedMemHeader>);
static_assert(offsetof(AudioSharedMemHeader, SampleRate) == 0);
static_assert(offsetof(AudioSharedMemHeader, Channels) == 4);
static_assert(offsetof(AudioSharedMemHeader, BitsPerSample) == 6);
static_assert(offsetof(AudioSharedMemHeader, BytesPerFrame) == 8);
static_assert(offsetof(AudioSharedMemHeader, BufferSize) == 12);
static_assert(offsetof(AudioSharedMemHeader, WritePos) == 16);
static_assert(offsetof(AudioSharedMemHeader, ReadPos) == 20);
static_assert(offsetof(AudioSharedMemHeader, FramesReady) == 24);
static_assert(offsetof(AudioSharedMemHeader, ProducerActive) == 28);
static_assert(offsetof(AudioSharedMemHeader, Sequence) == 32);
static_assert(offsetof(AudioSharedMemHeader, Reserved) == 36);

}  // namespace qv::shmem
