// The audio-ring reader against a desk that writes anything: the section's size, its header and
// sound, and a sequence of write positions, each followed by reads of whole frames (as bytes or
// as samples, which the peak diagnostic also reads) until the ring looks drained.
//
// Input: i16 change of the section's size from the layout's 96,064 bytes, 56 header bytes,
// u32 n, n bytes of sound at the ring's start, then steps: u32 write position, u8 mode (bit 0:
// read samples, bit 1: close the reader after this step).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/capture.h"
#include "audio/pool.h"
#include "shmem/audio_layout.h"
#include "shmem/section.h"
#include "support/input.h"

namespace {

using qv::fuzz::Input;
using qv::shmem::AudioSharedMemHeader;

constexpr size_t kMaxReadsPerStep = qv::shmem::kAudioRingBytes / qv::audio::kFrameBytes + 1;

const std::string& SessionId() {
  static const std::string id = "fuzz_audio_" + std::to_string(::getpid());
  return id;
}

void Drain(qv::audio::AudioCapture& capture, bool samples) {
  for (size_t i = 0; i < kMaxReadsPerStep; ++i) {
    if (samples) {
      auto frame = capture.ReadFrameAsInt16();
      if (!frame) return;
      qv::audio::ReturnSampleFrame(std::move(*frame));
    } else {
      auto frame = capture.ReadFrame();
      if (!frame) return;
      qv::audio::ReturnByteFrame(std::move(*frame));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const std::string name = "Local\\QVAudio_" + SessionId();
  const auto bytes = static_cast<size_t>(int64_t{qv::shmem::kAudioSectionBytes} +
                                         input.Take<int16_t>());
  auto section = qv::shmem::CreateSection(name, bytes);
  if (!section) std::abort();
  auto header = input.Take<AudioSharedMemHeader>();
  std::memcpy(section->data(), &header, std::min(sizeof header, bytes));
  std::span<const uint8_t> sound = input.TakeBytes(input.Take<uint32_t>());
  if (bytes > qv::shmem::kAudioRingOffset) {
    std::memcpy(section->data() + qv::shmem::kAudioRingOffset, sound.data(),
                std::min(sound.size(), bytes - qv::shmem::kAudioRingOffset));
  }
  auto capture = qv::audio::NewAudioCapture(SessionId());
  (void)qv::shmem::UnlinkSection(name);  // the mappings stay; nothing is left behind
  if (!capture) return 0;
  while (!input.empty()) {
    header.WritePos = input.Take<uint32_t>();
    std::memcpy(section->data(), &header, sizeof header);
    const auto mode = input.Take<uint8_t>();
    Drain(**capture, (mode & 1) != 0);
    if ((mode & 2) != 0) (*capture)->Close();
  }
  return 0;
}
