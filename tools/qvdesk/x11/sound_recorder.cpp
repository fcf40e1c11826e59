#include "qvdesk/x11/sound_recorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "qvdesk/audio_writer.h"
#include "qvdesk/x11/sound_server.h"

namespace qv::desk::x11 {
namespace {

// 20 ms at 48 kHz are 960 frames, which at 4 bytes per stereo s16 frame make 3840 bytes.
constexpr uint32_t kChunkBytes = kAudioChunkFrames * kAudioBytesPerFrame;

// Every state change and every recorded fragment wakes the thread waiting in the loop.
void Signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

}  // namespace

SoundRecorder::SoundRecorder() : loop_(pa_threaded_mainloop_new()), chunk_(kAudioChunkFrames * 2) {}

SoundRecorder::~SoundRecorder() {
  pa_threaded_mainloop_stop(loop_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

Result<std::unique_ptr<SoundRecorder>> SoundRecorder::Connect(const std::string& address) {
  std::unique_ptr<SoundRecorder> recorder(new SoundRecorder());
  if (recorder->loop_ == nullptr || pa_threaded_mainloop_start(recorder->loop_) < 0) {
    return Fail(Sprintf("record %s: cannot start the sound client's loop", kMonitorName));
  }
  pa_threaded_mainloop_lock(recorder->loop_);
  Status opened = recorder->Open(address);
  pa_threaded_mainloop_unlock(recorder->loop_);
  QV_RETURN_IF_ERROR(std::move(opened));
  return recorder;
}

Status SoundRecorder::Open(const std::string& address) {
  auto callback = [](auto*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); };
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "qvdesk");
  if (context_ == nullptr) return Fail(Sprintf("record %s: no sound client", kMonitorName));
  pa_context_set_state_callback(context_, callback, loop_);
  if (pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(pa_context_errno(context_))));
  }
  QV_RETURN_IF_ERROR(WaitForReady());
  pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  stream_ = pa_stream_new(context_, "desk monitor", &spec, nullptr);
  if (stream_ == nullptr) {
    return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(pa_context_errno(context_))));
  }
  pa_stream_set_state_callback(stream_, callback, loop_);
  pa_stream_set_read_callback(
      stream_,
      [](pa_stream*, size_t, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
      loop_);
  // A fragment of one chunk keeps the server from holding samples back to fill a larger one.
  pa_buffer_attr buffer{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), kChunkBytes};
  // Not inhibiting the sink's suspension is what makes silence free (see the header).
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  if (pa_stream_connect_record(stream_, kMonitorName, &buffer, flags) < 0) {
    return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(pa_context_errno(context_))));
  }
  return WaitForReady();
}

Status SoundRecorder::WaitForReady() {
  for (;;) {
    pa_context_state_t context = pa_context_get_state(context_);
    if (!PA_CONTEXT_IS_GOOD(context)) break;
    if (context == PA_CONTEXT_READY) {
      if (stream_ == nullptr) return {};
      pa_stream_state_t stream = pa_stream_get_state(stream_);
      if (stream == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(stream)) break;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(pa_context_errno(context_))));
}

// A hole in the recording (data null) is silence.
Status SoundRecorder::TakeAvailable() {
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      return Fail(Sprintf("record %s: %s", kMonitorName, pa_strerror(pa_context_errno(context_))));
    }
    if (bytes == 0) break;
    if (data != nullptr) {
      const auto* begin = static_cast<const uint8_t*>(data);
      pending_.insert(pending_.end(), begin, begin + bytes);
    } else {
      pending_.resize(pending_.size() + bytes, 0);
    }
    pa_stream_drop(stream_);
  }
  return {};
}

Result<std::span<const int16_t>> SoundRecorder::Read() {
  pa_threaded_mainloop_lock(loop_);
  Status status;
  while (!interrupted_ && pending_.size() < kChunkBytes) {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      status = Fail(Sprintf("record %s: the sound server ended the recording", kMonitorName));
      break;
    }
    status = TakeAvailable();
    if (!status || pending_.size() >= kChunkBytes) break;
    pa_threaded_mainloop_wait(loop_);
  }
  bool full = status && !interrupted_ && pending_.size() >= kChunkBytes;
  if (full) {
    std::memcpy(chunk_.data(), pending_.data(), kChunkBytes);
    pending_.erase(pending_.begin(), pending_.begin() + kChunkBytes);
  }
  pa_threaded_mainloop_unlock(loop_);
  QV_RETURN_IF_ERROR(std::move(status));
  if (!full) return std::span<const int16_t>();
  return std::span<const int16_t>(chunk_);
}

void SoundRecorder::Interrupt() {
  pa_threaded_mainloop_lock(loop_);
  interrupted_ = true;
  Signal(loop_);
  pa_threaded_mainloop_unlock(loop_);
}

}  // namespace qv::desk::x11
