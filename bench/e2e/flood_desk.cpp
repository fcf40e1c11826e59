// The desk of the control-message flood (flood.sh): the desk's own frame writer (a still picture),
// input reader and muted audio ring, but every input event it consumes also goes to a recorder
// that checks the order. The flood's pointer moves carry their number in their position
// (number = y * 1280 + x), so the recorder knows which ones the agent's drop-oldest rule dropped.
//
// usage: e2e_flood_desk <session id> [--stall]
// --stall never reads the input ring, as a desk that hangs: the agent must go on at full speed.
// Prints "ready" once the sections exist; on SIGINT or SIGTERM prints
//   published <n> read <n> consumed <n> first <number> last <number> out_of_order <n> skipped <n>
// (published: the events the agent wrote into the ring, its WriteIndex; read: its ReadIndex,
// which the desk raises for each event it consumes and the agent for each one it drops; skipped:
// numbers that never reached the desk between the first and the last).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "common/signal_set.h"
#include "common/stop_signal.h"
#include "qvdesk/audio_writer.h"
#include "qvdesk/desk.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/frame_writer.h"
#include "qvdesk/input_reader.h"
#include "shmem/input_layout.h"
#include "shmem/mapped_field.h"
#include "shmem/section.h"

namespace {

using namespace std::chrono_literals;
using qv::desk::FrameWriter;
using qv::desk::InputReader;

constexpr int64_t kWidth = 1280;
constexpr int64_t kHeight = 720;

class OrderRecorder final : public qv::desk::InputSink {
 public:
  void Inject(const qv::shmem::InputEvent& event) override {
    if (event.EventType != qv::shmem::kEventMouseMove) return;
    const int64_t number = int64_t{event.MouseY} * kWidth + event.MouseX;
    if (consumed_ == 0) first_ = number;
    if (consumed_ > 0 && number <= last_) ++out_of_order_;
    if (consumed_ > 0 && number > last_ + 1) skipped_ += number - last_ - 1;
    last_ = number;
    ++consumed_;
  }

  void Print(uint64_t published, uint64_t read) const {
    std::printf(
        "published %llu read %llu consumed %lld first %lld last %lld out_of_order %lld "
        "skipped %lld\n",
        static_cast<unsigned long long>(published), static_cast<unsigned long long>(read),
        static_cast<long long>(consumed_),
        static_cast<long long>(first_), static_cast<long long>(last_),
        static_cast<long long>(out_of_order_), static_cast<long long>(skipped_));
  }

 private:
  int64_t consumed_ = 0;
  int64_t first_ = -1;
  int64_t last_ = -1;
  int64_t out_of_order_ = 0;
  int64_t skipped_ = 0;
};

// The desk's frame loop at 30 frames/s, with its resize handshake.
void ServeFrames(FrameWriter& frames, InputReader& input, const qv::StopSignal& stop) {
  uint64_t micros = 0;
  do {
    if (auto request = input.PendingResize()) {
      (void)frames.Resize(request->width, request->height, micros);
      input.AckResize(request->counter);
    }
    frames.WriteFrame(micros += 33'333);
  } while (!stop.WaitFor(33ms));
}

struct RingIndexes {
  uint64_t write = 0;
  uint64_t read = 0;
};

// Read through a read-only mapping of its own.
RingIndexes Indexes(const std::string& input_section) {
  auto handle = qv::shmem::OpenSection(input_section, qv::shmem::Access::kReadOnly);
  if (!handle) return {};
  auto mapping = qv::shmem::MapSection(std::move(*handle), sizeof(qv::shmem::RingBuffer));
  if (!mapping) return {};
  uint8_t* ring = mapping->data();
  return {QV_MAPPED_FIELD(ring, qv::shmem::RingBuffer, WriteIndex).load(),
          QV_MAPPED_FIELD(ring, qv::shmem::RingBuffer, ReadIndex).load()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <session id> [--stall]\n", argv[0]);
    return 2;
  }
  const bool stall = argc > 2 && std::string(argv[2]) == "--stall";
  const sigset_t signals = qv::TerminationSignalSet();
  qv::BlockInEveryThread(signals);

  const qv::desk::SectionNames names = qv::desk::SectionNamesFor(argv[1]);
  qv::desk::DeskState state;
  auto input = InputReader::Create(names.input, state);
  auto frames = FrameWriter::Create({names.capture, 4, kWidth, kHeight, 30, true}, state);
  auto audio = qv::desk::AudioWriter::Create(names.audio, true);
  if (!input || !frames || !audio) {
    std::fprintf(stderr, "flood desk: the sections could not be made\n");
    return 1;
  }
  OrderRecorder recorder;
  (*input)->SetSink(&recorder);
  std::printf("ready\n");
  std::fflush(stdout);

  qv::StopSignal stop;
  std::thread frame_thread([&] { ServeFrames(**frames, **input, stop); });
  // The desk's input poll: every 4 ms.
  std::thread input_thread([&] {
    do {
      if (!stall) (*input)->Poll();
    } while (!stop.WaitFor(4ms));
  });
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  stop.Stop();
  frame_thread.join();
  input_thread.join();
  const RingIndexes indexes = Indexes(names.input);
  recorder.Print(indexes.write, indexes.read);
  return 0;
}
