#include "audio/capture.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "audio/peak_diagnostic.h"
#include "common/log.h"
#include "common/strings.h"
#include "shmem/audio_layout.h"
#include "shmem/mapped_field.h"

namespace qv::audio {
namespace {

using shmem::AudioSharedMemHeader;
using shmem::kAudioRingBytes;
using shmem::kAudioRingOffset;
using shmem::kAudioSectionBytes;

static_assert(kFrameBytes <= kAudioRingBytes);

// Copies dst.size() bytes of the ring starting at pos, wrapping to the ring's start.
void CopyFromRing(const uint8_t* ring, size_t pos, std::span<uint8_t> dst) {
  // Needs pos below the ring size, or the subtraction would wrap around. With a ring of 1000
  // bytes, pos 900 and 300 wanted, 100 bytes come from the end and 200 from the start; without a
  // wrap the second copy has length zero.
  const size_t first = std::min(dst.size(), kAudioRingBytes - pos);
  std::memcpy(dst.data(), ring + pos, first);
  std::memcpy(dst.data() + first, ring, dst.size() - first);
}

void LogFormat(const shmem::Mapping& view) {
  AudioSharedMemHeader header;
  std::memcpy(&header, view.data(), sizeof header);
  log::Printf("[AUDIO] Format: %d Hz, %d channels, %d bits", static_cast<int>(header.SampleRate),
              header.Channels, header.BitsPerSample);
}

}  // namespace

Result<std::unique_ptr<AudioCapture>> NewAudioCapture(std::string_view session_id,
                                                      const shmem::SectionTrust& trust) {
  if (auto valid = shmem::ValidateSessionId(session_id); !valid) {
    return Wrap("failed to create shared memory name: %s", std::move(valid).error());
  }
  const std::string name = "Local\\QVAudio_" + std::string(session_id);
  auto handle = shmem::OpenSection(name, shmem::Access::kReadOnly);
  if (!handle) {
    std::string text = Sprintf("failed to open shared memory '%s': %s", name.c_str(),
                               handle.error().message().c_str());
    return std::unexpected(Error(std::move(text), std::move(handle).error()));
  }
  if (auto trusted = shmem::CheckSectionTrust(*handle, trust); !trusted) {
    std::string text = Sprintf("refusing shared memory '%s': %s", name.c_str(),
                               trusted.error().message().c_str());
    return std::unexpected(Error(std::move(text), std::move(trusted).error()));
  }
  // A failed map closes the handle it was given.
  auto view = shmem::MapSection(std::move(*handle), kAudioSectionBytes);
  if (!view) return Wrap("failed to map shared memory: %s", std::move(view).error());

  log::Printf("[AUDIO] Shared memory opened: %s", name.c_str());
  LogFormat(*view);
  return std::unique_ptr<AudioCapture>(new AudioCapture(std::move(*view)));
}

AudioCapture::AudioCapture(shmem::Mapping view) : view_(std::move(view)) {
  std::lock_guard lock(mu_);
  // Starting at the writer's position skips audio that was buffered before the capture opened.
  localReadPos_ = LoadWritePos() % kAudioRingBytes;
}

// The view is read-only, so only a load may touch the field; the acquire pairs with the desk's
// release store, making every byte written before it visible to the copy that follows.
uint32_t AudioCapture::LoadWritePos() const {
  return QV_MAPPED_FIELD(view_.data(), AudioSharedMemHeader, WritePos)
      .load(std::memory_order_acquire);
}

std::optional<Bytes> AudioCapture::ReadFrame() {
  std::lock_guard lock(mu_);
  if (!view_) return std::nullopt;
  const uint32_t w = LoadWritePos() % kAudioRingBytes;
  const uint32_t r = localReadPos_;
  // Equal positions mean nothing to read. In a ring of 1000 bytes, w = 100 and r = 900 give 100 +
  // 1000 - 900 = 200 bytes.
  const size_t available = w >= r ? w - r : w + kAudioRingBytes - r;
  // A partial frame is left alone; the position does not move, so a later call can take it whole.
  if (available < kFrameBytes) return std::nullopt;

  Bytes frame = GetByteFrame();
  frame.resize(kFrameBytes);
  CopyFromRing(view_.data() + kAudioRingOffset, r, frame);
  localReadPos_ = static_cast<uint32_t>((r + kFrameBytes) % kAudioRingBytes);
  return frame;
}

// Takes no lock of its own: ReadFrame locks mu_ while copying, and the conversion works on that
// private copy.
std::optional<Samples> AudioCapture::ReadFrameAsInt16() {
  std::optional<Bytes> frame = ReadFrame();
  if (!frame) return std::nullopt;
  Samples samples = GetSampleFrame();
  samples.resize(kFrameSamples);
  for (size_t i = 0; i < kFrameSamples; ++i) {
    const auto low = static_cast<uint16_t>((*frame)[2 * i]);
    const auto high = static_cast<uint16_t>((*frame)[2 * i + 1]);
    // The low byte comes first: 0x34, 0x12 gives 0x1234, and 0xFF, 0xFF gives -1 after the cast.
    samples[i] = static_cast<int16_t>(low | (high << 8));
  }
  ProcessPeakDiagnostic().Observe(samples, std::chrono::steady_clock::now());
  ReturnByteFrame(std::move(*frame));
  return samples;
}

void AudioCapture::Close() {
  // The lock makes Close wait for a copy in progress, so the view is not unmapped under it. Later
  // reads find the view empty and return nothing.
  std::lock_guard lock(mu_);
  view_.Close();  // unmaps the view and closes its section handle
  log::Printf("[AUDIO] Capture closed");
}

}  // namespace qv::audio
