#include "qvdesk/desk.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/log.h"
#include "qvdesk/publish_pacer.h"
#include "qvdesk/stamp.h"
#include "qvdesk/x11/screen_capture.h"
#include "shmem/section.h"

namespace qv::desk {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The agent wakes the input thread for each event; the timeout only bounds how late a stop is seen
// should a wake be missed.
constexpr auto kInputIdleWait = 100ms;
// What an application draws within this much of the first change goes into the same frame: a
// change is often several requests (clear, then text), and a frame between them would show a
// half-drawn picture for a whole frame period.
constexpr auto kDamageCoalesce = 2ms;
constexpr auto kAudioChunk = 20ms;
// Ten chunks are 200 ms.
constexpr uint64_t kAudioMaxCatchUp = 10;  // chunks; a longer stall is skipped, not replayed

// Used for display only, so a failed conversion becomes "?" instead of an error.
std::string PosixName(const std::string& name) {
  auto posix = shmem::PosixSectionName(name);
  return posix ? *posix : "?";
}

}  // namespace

SectionNames SectionNamesFor(std::string_view session_id) {
  std::string id(session_id);
  return {"Local\\qvdesk_capture_" + id, "Local\\qvdesk_input_" + id, "Local\\QVAudio_" + id,
          "Local\\qvdesk_clipboard_" + id};
}

Desk::Desk(const DeskOptions& options)
    : options_(options), names_(SectionNamesFor(options.session_id)) {}

Result<std::unique_ptr<Desk>> Desk::Create(const DeskOptions& options) {
  QV_RETURN_IF_ERROR(shmem::ValidateSessionId(options.session_id));
  std::unique_ptr<Desk> desk(new Desk(options));
  QV_ASSIGN_OR_RETURN(desk->frame_wake_, EventWait::Create());
  // Before the input ring: an agent that has found the input ring finds the clipboard too.
  QV_ASSIGN_OR_RETURN(desk->clipboard_,
                      ClipboardLink::Create(desk->names_.clipboard, desk->Sharing()));
  QV_ASSIGN_OR_RETURN(desk->input_,
                      InputReader::Create(desk->names_.input, desk->state_, desk->Sharing()));
  QV_RETURN_IF_ERROR(options.app.empty() ? desk->CreateSynthetic() : desk->CreateApplication());
  QV_ASSIGN_OR_RETURN(desk->audio_,
                      AudioWriter::Create(desk->names_.audio, options.mute, desk->Sharing()));
  return desk;
}

FrameWriterOptions Desk::FrameOptions() const {
  return {names_.capture, options_.slots, options_.width, options_.height, options_.fps,
          options_.still,  options_.busy,  Sharing()};
}

shmem::Sharing Desk::Sharing() const {
  return options_.shared_group ? shmem::Sharing::kOwnerAndGroup : shmem::Sharing::kOwner;
}

Status Desk::CreateSynthetic() {
  QV_ASSIGN_OR_RETURN(frames_, FrameWriter::Create(FrameOptions(), state_));
  return {};
}

// The window manager (inside the capture) is in place before the application starts, so that its
// first window already fills the frame.
Status Desk::CreateApplication() {
  QV_ASSIGN_OR_RETURN(session_,
                      x11::Session::Start(kMaxFrameWidth, kMaxFrameHeight, !options_.mute));
  InputReader* reader = input_.get();
  QV_ASSIGN_OR_RETURN(auto capture,
                      x11::ScreenCapture::Create(session_->x_server(), [reader](int64_t code) {
                        reader->SetHitTest(code);
                      }));
  QV_ASSIGN_OR_RETURN(frames_, FrameWriter::Create(FrameOptions(), state_, std::move(capture)));
  QV_ASSIGN_OR_RETURN(x_input_, x11::XInput::Create(session_->x_server(), state_));
  input_->SetSink(x_input_.get());
  ClipboardLink* link = clipboard_.get();
  QV_ASSIGN_OR_RETURN(x_clipboard_,
                      x11::XClipboard::Start(session_->x_server(), [link](const std::string& text) {
                        (void)link->Publish(text);
                      }));
  if (const x11::SoundServer* sound = session_->sound_server()) {
    QV_ASSIGN_OR_RETURN(recorder_, x11::SoundRecorder::Connect(sound->address()));
  }
  return session_->StartApp(options_.app);
}

std::optional<int> Desk::Ended() {
  if (!session_) return std::nullopt;
  return session_->Ended();
}

// Joins before the members go: the loops use them, and destroying a joinable std::thread
// terminates the process.
Desk::~Desk() { Stop(); }

void Desk::Start() {
  threads_.emplace_back([this] { RunFrames(); });
  threads_.emplace_back([this] { RunInput(); });
  if (x_clipboard_) {
    clipboard_->Start(
        [clipboard = x_clipboard_.get()](const std::string& text) { clipboard->Own(text); });
  } else {
    // The scene has no clipboard: the text's arrival is shown, never the text.
    clipboard_->Start([](const std::string& text) {
      Stdoutf("[CLIPBOARD] %zu bytes of text from the agent\n", text.size());
    });
  }
  if (recorder_) {
    threads_.emplace_back([this] { RecordSound(); });
  } else {
    threads_.emplace_back([this] { RunAudio(); });
  }
}

void Desk::Stop() {
  stop_.Stop();
  if (frame_wake_) frame_wake_->Notify();
  if (recorder_) recorder_->Interrupt();
  if (input_) input_->Wake();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // The link first: it hands texts to the X clipboard.
  if (clipboard_) clipboard_->Stop();
  if (x_clipboard_) x_clipboard_->Stop();
}

std::string Desk::Describe() const {
  const FrameRing& ring = frames_->ring();
  std::string sound = recorder_       ? "the application's sound"
                      : options_.mute ? "silence"
                                      : "440 Hz tone at -12 dBFS";
  return (session_ ? session_->Describe() : std::string()) +
         Sprintf(
             "frame ring %s (%s): %lld slots of %lldx%lld, %zu bytes, %u fps until the agent sets "
             "one\n"
             "input ring %s (%s): 256 events\n"
             "audio ring %s (%s): 48000 Hz, 2 channels, 16 bits, %s\n"
             "clipboard %s (%s): text both ways, up to 1 MiB\n",
             names_.capture.c_str(), PosixName(names_.capture).c_str(),
             static_cast<long long>(ring.slots()), static_cast<long long>(ring.width()),
             static_cast<long long>(ring.height()), ring.size_bytes(), options_.fps,
             names_.input.c_str(), PosixName(names_.input).c_str(), names_.audio.c_str(),
             PosixName(names_.audio).c_str(), sound.c_str(), names_.clipboard.c_str(),
             PosixName(names_.clipboard).c_str());
}

void Desk::RunFrames() {
  if (frames_->EventFd() < 0) {
    RunFramesOnTick();
  } else {
    RunFramesOnEvents();
  }
}

void Desk::RunFramesOnTick() {
  auto next = Clock::now();
  do {
    ServeResize();
    frames_->WriteFrame(RealtimeMicros());
    next += std::chrono::nanoseconds(1'000'000'000 / frames_->FrameRate());
    next = std::max(next, Clock::now());  // a late frame is not made up with a burst
  } while (!stop_.WaitUntil(next));
}

// Sleeps until the source's events, a resize or the stop; a change is published once its
// coalescing window and the frame period since the last frame have passed. Nothing runs while the
// screen is still.
void Desk::RunFramesOnEvents() {
  PublishPacer pacer(kDamageCoalesce);
  while (!stop_.stopped()) {
    ServeResize();
    auto now = Clock::now();
    if (frames_->Changed()) pacer.Changed(now);
    std::optional<Clock::time_point> due = pacer.Due();
    if (due && *due <= now) {
      frames_->WriteFrame(RealtimeMicros());
      pacer.Taken(now, frames_->FrameRate());
      continue;  // the capture may have read events that the descriptor no longer shows
    }
    frame_wake_->Wait(frames_->EventFd(), due);
  }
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
  // Acknowledged only after Resize has returned, so that an agent which reopens on the answer
  // finds the outcome in place.
  input_->AckResize(request->counter);
}

void Desk::RunInput() {
  while (!stop_.stopped()) {
    input_->Poll();
    if (input_->PendingResize()) frame_wake_->Notify();
    input_->WaitForEvents(kInputIdleWait);
  }
}

void Desk::RunAudio() {
  auto start = Clock::now();
  uint64_t chunks = 0;
  // Deadlines count from start, not from the last write, so small delays don't add up. The first
  // chunk is due after 20 ms.
  while (!stop_.WaitUntil(start + (chunks + 1) * kAudioChunk)) {
    audio_->Write(kAudioChunkFrames);
    ++chunks;
    auto due = static_cast<uint64_t>((Clock::now() - start) / kAudioChunk);
    // With 5 chunks written at 300 ms, 15 are due and the missing ten follow at once. At 400 ms,
    // 20 are due, so the count jumps to 20 and the gap is dropped.
    if (due > chunks + kAudioMaxCatchUp) chunks = due;
  }
}

// The sound server paces the reads in real time and holds them while the application is silent;
// the stop interrupts the read.
void Desk::RecordSound() {
  while (!stop_.stopped()) {
    auto samples = recorder_->Read();
    if (!samples) {
      log::Printf("✗ [DESK] %s", samples.error().message().c_str());
      return;
    }
    if (!samples->empty()) audio_->WritePcm(*samples);
  }
}

}  // namespace qv::desk
