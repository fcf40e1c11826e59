#include "qvdesk/desk.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "qvdesk/stamp.h"
#include "shmem/section.h"

namespace qv::desk {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kInputPoll = 4ms;
constexpr auto kAudioChunk = 20ms;
constexpr uint64_t kAudioMaxCatchUp = 10;  // chunks; a longer stall is skipped, not replayed

std::string PosixName(const std::string& name) {
  auto posix = shmem::PosixSectionName(name);
  return posix ? *posix : "?";
}

}  // namespace

SectionNames SectionNamesFor(std::string_view session_id) {
  std::string id(session_id);
  return {"Local\\qvdesk_capture_" + id, "Local\\qvdesk_input_" + id, "Local\\QVAudio_" + id};
}

Desk::Desk(const DeskOptions& options)
    : options_(options), names_(SectionNamesFor(options.session_id)) {}

Result<std::unique_ptr<Desk>> Desk::Create(const DeskOptions& options) {
  QV_RETURN_IF_ERROR(shmem::ValidateSessionId(options.session_id));
  std::unique_ptr<Desk> desk(new Desk(options));
  auto input = InputReader::Create(desk->names_.input, desk->state_);
  if (!input) return std::unexpected(std::move(input).error());
  desk->input_ = std::move(*input);
  FrameWriterOptions frame_options{desk->names_.capture, options.slots, options.width,
                                   options.height,       options.fps,   options.still};
  auto frames = FrameWriter::Create(frame_options, desk->state_);
  if (!frames) return std::unexpected(std::move(frames).error());
  desk->frames_ = std::move(*frames);
  auto audio = AudioWriter::Create(desk->names_.audio, options.mute);
  if (!audio) return std::unexpected(std::move(audio).error());
  desk->audio_ = std::move(*audio);
  return desk;
}

Desk::~Desk() { Stop(); }

void Desk::Start() {
  threads_.emplace_back([this] { RunFrames(); });
  threads_.emplace_back([this] { RunInput(); });
  threads_.emplace_back([this] { RunAudio(); });
}

void Desk::Stop() {
  stop_.Stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::string Desk::Describe() const {
  const FrameRing& ring = frames_->ring();
  return Sprintf(
      "frame ring %s (%s): %lld slots of %lldx%lld, %zu bytes, %u fps until the agent sets one\n"
      "input ring %s (%s): 256 events\n"
      "audio ring %s (%s): 48000 Hz, 2 channels, 16 bits, %s\n",
      names_.capture.c_str(), PosixName(names_.capture).c_str(),
      static_cast<long long>(ring.slots()), static_cast<long long>(ring.width()),
      static_cast<long long>(ring.height()), ring.size_bytes(), options_.fps, names_.input.c_str(),
      PosixName(names_.input).c_str(), names_.audio.c_str(), PosixName(names_.audio).c_str(),
      options_.mute ? "silence" : "440 Hz tone at -12 dBFS");
}

void Desk::RunFrames() {
  auto next = Clock::now();
  do {
    ServeResize();
    frames_->WriteFrame(RealtimeMicros());
    next += std::chrono::nanoseconds(1'000'000'000 / frames_->FrameRate());
    next = std::max(next, Clock::now());  // a late frame is not made up with a burst
  } while (!stop_.WaitUntil(next));
}

// A failed resize is acknowledged too: the ring then still has its old size, which the agent
// learns when it reopens, instead of waiting for an answer that never comes.
void Desk::ServeResize() {
  auto request = input_->PendingResize();
  if (!request) return;
  auto status = frames_->Resize(request->width, request->height, RealtimeMicros());
  if (status) {
    const FrameRing& ring = frames_->ring();
    Stdoutf("[DESK] frame ring recreated at %lldx%lld (resize counter %u)\n",
            static_cast<long long>(ring.width()), static_cast<long long>(ring.height()),
            request->counter);
  } else {
    log::Printf("✗ [DESK] resize to %lldx%lld failed: %s", static_cast<long long>(request->width),
                static_cast<long long>(request->height), status.error().message().c_str());
  }
  input_->AckResize(request->counter);
}

void Desk::RunInput() {
  do {
    input_->Poll();
  } while (!stop_.WaitUntil(Clock::now() + kInputPoll));
}

void Desk::RunAudio() {
  auto start = Clock::now();
  uint64_t chunks = 0;
  while (!stop_.WaitUntil(start + (chunks + 1) * kAudioChunk)) {
    audio_->Write(kAudioChunkFrames);
    ++chunks;
    auto due = static_cast<uint64_t>((Clock::now() - start) / kAudioChunk);
    if (due > chunks + kAudioMaxCatchUp) chunks = due;
  }
}

}  // namespace qv::desk
