// The X11 desk's capture cost per frame (the damage it is told of, and the MIT-SHM capture of the
// frame into the ring's slot, the X server's work included: wall time), after a change of the
// whole frame and after a 64x64 change, against one memcpy of the frame, at 1280x720 and
// 1920x1080. Needs Xvfb; the ratios are printed after the table.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/log.h"
#include "qvdesk/frame_ring.h"
#include "qvdesk/x11/screen_capture.h"
#include "qvdesk/x11/session.h"
#include "qvdesk/x11/xlib.h"

namespace qv::desk::x11 {
namespace {

constexpr int64_t kChange = 64;

class BenchScreen {
 public:
  BenchScreen(int64_t width, int64_t height) {
    auto session = Session::Start(width, height, /*sound=*/false);
    if (!session) log::Fatalf("bench X server: %s", session.error().message().c_str());
    session_ = std::move(*session);
    auto capture = ScreenCapture::Create(session_->x_server(), [](int64_t) {});
    if (!capture) log::Fatalf("bench capture: %s", capture.error().message().c_str());
    capture_ = std::move(*capture);
    auto ring = FrameRing::Create(Sprintf("Local\\qvbench_x11_%d", int(::getpid())),
                                  {3, width, height, 30, 1});
    if (!ring) log::Fatalf("bench ring: %s", ring.error().message().c_str());
    ring_ = std::move(*ring);
    if (auto status = capture_->Attach(*ring_); !status) log::Fatalf("bench attach failed");
    auto painter = OpenDisplay(session_->x_server());
    if (!painter) log::Fatalf("bench painter: %s", painter.error().message().c_str());
    painter_ = std::move(*painter);
    gc_ = XCreateGC(painter_.get(), DefaultRootWindow(painter_.get()), 0, nullptr);
    CaptureNext();  // the first frame after Attach is whole
  }
  ~BenchScreen() { XFreeGC(painter_.get(), gc_); }

  // Draws a width x height rectangle of a new colour at the top-left corner.
  void Change(int64_t width, int64_t height) {
    XSetForeground(painter_.get(), gc_, ++colour_ * 0x010203);
    XFillRectangle(painter_.get(), DefaultRootWindow(painter_.get()), gc_, 0, 0,
                   static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(painter_.get(), False);
  }

  // Until the change's damage has arrived and the frame is captured.
  void CaptureNext() {
    for (;;) {
      DirtyRects dirty({0, 0, ring_->width(), ring_->height()});
      if (capture_->Render(*ring_, {}, dirty)) break;
    }
  }

 private:
  std::unique_ptr<Session> session_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<FrameRing> ring_;
  DisplayPtr painter_;
  GC gc_ = nullptr;
  unsigned long colour_ = 0;
};

void BM_Capture(benchmark::State& state) {
  int64_t width = state.range(0);
  int64_t height = state.range(1);
  bool whole = state.range(2) == 1;
  BenchScreen screen(width, height);
  for (auto _ : state) {
    state.PauseTiming();
    screen.Change(whole ? width : kChange, whole ? height : kChange);
    state.ResumeTiming();
    screen.CaptureNext();
  }
}

void BM_CopyOnce(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(state.range(0) * state.range(1) * 4), 1);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Capture)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->UseRealTime();
BENCHMARK(BM_CopyOnce)->Args({1280, 720})->Args({1920, 1080})->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* size : {"1280/720", "1920/1080"}) {
      double copy = Time(std::string("BM_CopyOnce/") + size + "/real_time");
      double whole = Time(std::string("BM_Capture/") + size + "/1/real_time");
      double small = Time(std::string("BM_Capture/") + size + "/0/real_time");
      std::printf(
          "%-10s capture after a whole change / memcpy = %.2f, after a 64x64 change / "
          "memcpy = %.2f\n",
          size, copy > 0 ? whole / copy : 0, copy > 0 ? small / copy : 0);
    }
  }

 private:
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace qv::desk::x11

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qv::desk::x11::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
