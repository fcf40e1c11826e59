// Reading a frame out of the ring and handing it to a consumer through a queue, against copying
// the same frame once. The read path hands out a view, so its cost must not grow with the frame
// size: the printed ratios show it against memcpy at 640x480 and at 3840x2160.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bounded_queue.h"
#include "common/log.h"
#include "shmem/frame_shared.h"
#include "shmem/mapped_field.h"

namespace qv::shmem {
namespace {

constexpr int64_t kSlots = 3;

// The desk's side: a ring of kSlots frames of width x height, every slot filled and published.
class BenchDesk {
 public:
  BenchDesk(uint32_t width, uint32_t height)
      : name_(Sprintf("Local\\qvbench_capture_%d_%ux%u", int(::getpid()), width, height)) {
    uint64_t frame_bytes = uint64_t{width} * height * 4;
    auto section = CreateSection(name_, FrameRingBytes(kSlots, width, height));
    if (!section) log::Fatalf("bench section: %s", section.error().message().c_str());
    section_ = std::move(*section);
    auto* control = reinterpret_cast<FrameOutputControl*>(section_.data());
    control->Magic = kFrameMagic;
    control->BufferSize = kSlots;
    control->FrameWidth = width;
    control->FrameHeight = height;
    for (int64_t slot = 0; slot < kSlots; ++slot) {
      FrameSlotHeader header{};
      header.Magic = kFrameMagic;
      header.Width = width;
      header.Height = height;
      header.Stride = width * 4;
      header.DataSize = uint32_t(frame_bytes);
      header.DataOffset = SlotHeaderOffset(kSlots) + uint64_t(slot) * frame_bytes;
      std::memcpy(section_.data() + SlotHeaderOffset(uint64_t(slot)), &header, sizeof header);
      std::memset(section_.data() + header.DataOffset, int(slot + 1), frame_bytes);
    }
  }
  ~BenchDesk() { (void)UnlinkSection(name_); }

  // One more frame published: the desk's whole per-frame cost on the agent's side is this store.
  void Publish() {
    QV_MAPPED_FIELD(section_.data(), FrameOutputControl, WriteIndex)
        .fetch_add(1, std::memory_order_release);
  }

  const std::string& name() const { return name_; }
  const uint8_t* frame() const { return section_.data() + SlotHeaderOffset(kSlots); }

 private:
  std::string name_;
  Mapping section_;
};

void BM_ReadAndHandOver(benchmark::State& state) {
  BenchDesk desk(uint32_t(state.range(0)), uint32_t(state.range(1)));
  auto ring = FrameSharedMemory::NewFrameSharedMemory(desk.name(), 3840, 2160, 1);
  if (!ring) return state.SkipWithError(ring.error().message().c_str());
  BoundedQueue<RawFrame> handover(2);
  std::atomic<int64_t> counter{0};
  for (auto _ : state) {
    desk.Publish();
    auto frame = (*ring)->ReadRawFrame(counter);
    if (!frame || !frame->has_value()) return state.SkipWithError("no frame");
    handover.TryPush(std::move(**frame));
    std::optional<RawFrame> received = handover.TryPop();
    benchmark::DoNotOptimize(received->Data.data());
  }
  (void)(*ring)->Close();
  SetFrameSharedMemory(nullptr);
}

void BM_CopyOnce(benchmark::State& state) {
  BenchDesk desk(uint32_t(state.range(0)), uint32_t(state.range(1)));
  std::vector<uint8_t> copy(size_t(state.range(0) * state.range(1) * 4), 1);
  for (auto _ : state) {
    std::memcpy(copy.data(), desk.frame(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(copy.size()));
}

BENCHMARK(BM_ReadAndHandOver)->Args({640, 480})->Args({3840, 2160});
BENCHMARK(BM_CopyOnce)->Args({640, 480})->Args({3840, 2160});

// Keeps each run's time per iteration for the ratios printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* size : {"640/480", "3840/2160"}) {
      double read = Time(std::string("BM_ReadAndHandOver/") + size);
      double copy = Time(std::string("BM_CopyOnce/") + size);
      std::printf(
          "%-10s CPU per frame: read+hand-over %.0f ns, one memcpy %.0f ns, read/copy = %.5f\n",
          size, read, copy, copy > 0 ? read / copy : 0);
    }
    double small = Time("BM_ReadAndHandOver/640/480");
    std::printf("read at 3840x2160 / read at 640x480 = %.2f (1 means independent of the size)\n",
                small > 0 ? Time("BM_ReadAndHandOver/3840/2160") / small : 0);
  }

 private:
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace qv::shmem

int main(int argc, char** argv) {
  // The ring's opening lines would bury the table.
  qv::log::SetOutputFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  benchmark::Initialize(&argc, argv);
  qv::shmem::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
