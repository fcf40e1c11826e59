#include "qvdesk/audio_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/log.h"
#include "shmem/mapped_field.h"
#include "shmem/audio_layout.h"

namespace qv::desk {

using shmem::AudioSharedMemHeader;
using shmem::kAudioRingBytes;
using shmem::kAudioRingOffset;

namespace {

// The ring carries little-endian samples; they are copied as the host holds them.
static_assert(std::endian::native == std::endian::little);

constexpr double kToneHz = 440.0;
constexpr double kToneLevel = 8231.0;  // -12 dBFS of 32,768

}  // namespace

// 440 Hz makes exactly 440 periods a second, so the phase can restart every 48,000 samples;
// that keeps the argument small and the tone exact however long the desk runs.
int16_t ToneSample(uint64_t index) {
  // Samples 0 and 48,000 both give t = 0; sample 12,000 gives 0.25, which is 110 whole periods.
  double t = static_cast<double>(index % shmem::kAudioSampleRate) / shmem::kAudioSampleRate;
  return static_cast<int16_t>(
      std::lround(kToneLevel * std::sin(2 * std::numbers::pi * kToneHz * t)));
}

Result<std::unique_ptr<AudioWriter>> AudioWriter::Create(std::string name, bool mute,
                                                         shmem::Sharing sharing) {
  auto mapping = shmem::CreateSection(name, shmem::kAudioSectionBytes, sharing);
  if (!mapping) return Wrap("create audio ring: %s", std::move(mapping).error());
  std::unique_ptr<AudioWriter> writer(new AudioWriter(std::move(name), std::move(*mapping), mute));
  writer->InitHeader();
  return writer;
}

AudioWriter::AudioWriter(std::string name, shmem::Mapping mapping, bool mute)
    : name_(std::move(name)), mapping_(std::move(mapping)), mute_(mute) {}

AudioWriter::~AudioWriter() {
  mapping_.Close();
  if (auto status = shmem::UnlinkSection(name_); !status) {
    log::Printf("✗ unlink %s: %s", name_.c_str(), status.error().message().c_str());
  }
}

void AudioWriter::InitHeader() {
  AudioSharedMemHeader header{};
  header.SampleRate = shmem::kAudioSampleRate;
  header.Channels = shmem::kAudioChannels;
  header.BitsPerSample = shmem::kAudioBitsPerSample;
  header.BytesPerFrame = kAudioBytesPerFrame;
  header.BufferSize = kAudioRingBytes;
  header.ProducerActive = 1;
  std::memcpy(mapping_.data(), &header, sizeof header);
}

uint32_t AudioWriter::write_pos() const {
  return QV_MAPPED_FIELD(mapping_.data(), AudioSharedMemHeader, WritePos)
      .load(std::memory_order_relaxed);
}

// Needs position below the ring size, or the subtraction wraps, and size at most one ring. At
// position 95,000 of 96,000, 3,840 bytes split into 1,000 at the end and 2,840 at the start.
void AudioWriter::CopyIntoRing(const uint8_t* bytes, size_t size, uint32_t position) {
  uint8_t* ring = mapping_.data() + kAudioRingOffset;
  size_t first = std::min(size, kAudioRingBytes - position);
  std::memcpy(ring + position, bytes, first);
  std::memcpy(ring, bytes + first, size - first);
}

void AudioWriter::Write(size_t frames) {
  frames = std::min(frames, kAudioRingBytes / kAudioBytesPerFrame);
  // Zeros are silence, so a muted writer has nothing more to compute and still advances the ring.
  chunk_.assign(frames * shmem::kAudioChannels, 0);
  if (!mute_) {
    for (size_t i = 0; i < frames; ++i) {
      chunk_[2 * i] = chunk_[2 * i + 1] = ToneSample(frames_written_ + i);
    }
  }
  WritePcm(chunk_);
}

void AudioWriter::WritePcm(std::span<const int16_t> samples) {
  // The division drops a last sample without its partner; of input longer than the ring, the front
  // part is kept.
  size_t frames =
      std::min(samples.size() / shmem::kAudioChannels, kAudioRingBytes / kAudioBytesPerFrame);
  size_t size = frames * kAudioBytesPerFrame;
  uint32_t position = write_pos();
  CopyIntoRing(reinterpret_cast<const uint8_t*>(samples.data()), size, position);
  frames_written_ += frames;
  uint8_t* header = mapping_.data();
  // WritePos is stored last, so a reader that acquires it also sees the samples and the new
  // Sequence. A write of exactly one ring leaves WritePos unchanged, and only Sequence then shows
  // it.
  QV_MAPPED_FIELD(header, AudioSharedMemHeader, Sequence).fetch_add(1, std::memory_order_relaxed);
  QV_MAPPED_FIELD(header, AudioSharedMemHeader, WritePos)
      .store(static_cast<uint32_t>((position + size) % kAudioRingBytes), std::memory_order_release);
}

}  // namespace qv::desk
