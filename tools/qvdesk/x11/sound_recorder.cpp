/*
 * Reads the sink monitor through PulseAudio's blocking simple API. Connect opens the stream, and
 * each Read fills the one buffer, chunk_, with exactly one chunk.
 */
#include "qvdesk/x11/sound_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include "qvdesk/audio_writer.h"
#include "qvdesk/x11/sound_server.h"

namespace qv::desk::x11 {
namespace {

// 20 ms at 48 kHz are 960 frames, which at 4 bytes per stereo s16 frame make 3840 bytes.
constexpr uint32_t kChunkBytes = kAudioChunkFrames * kAudioBytesPerFrame;

}  // namespace

Result<std::unique_ptr<SoundRecorder>> SoundRecorder::Connect(const std::string& address) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  // A fragment of one chunk keeps the server from holding samples back to fill a larger one.
  pa_buffer_attr buffer{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), kChunkBytes};
  int error = 0;
  pa_simple* stream = pa_simple_new(address.c_str(), "qvdesk", PA_STREAM_RECORD, kMonitorName,
                                    "desk monitor", &spec, nullptr, &buffer, &error);
  if (stream == nullptr) return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(error)));
  return std::unique_ptr<SoundRecorder>(new SoundRecorder(stream));
}

// Two samples per frame make 1920 values, the kChunkBytes that Read asks for.
SoundRecorder::SoundRecorder(pa_simple* stream) : stream_(stream), chunk_(kAudioChunkFrames * 2) {}

SoundRecorder::~SoundRecorder() { pa_simple_free(stream_); }

Result<std::span<const int16_t>> SoundRecorder::Read() {
  int error = 0;
  if (pa_simple_read(stream_, chunk_.data(), kChunkBytes, &error) < 0) {
    return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(error)));
  }
  // The span points into chunk_, so the next Read overwrites it and it must not outlive the
  // recorder.
  return std::span<const int16_t>(chunk_);
}

}  // namespace qv::desk::x11
