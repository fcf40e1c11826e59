// swapRB on a 1920x1080 frame: the four-task split against one plain pass over the same buffer,
// in wall time (what the caller waits) and CPU time (what the machine pays).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "encoders/color.h"

namespace qv::encoders {
namespace {

constexpr int kIterations = 200;
constexpr int kRepeats = 5;

struct Cost {
  double wall_us = 0;
  double cpu_us = 0;
};

double CpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Median per-call cost over the repeats.
Cost Measure(const std::function<void()>& call) {
  std::vector<Cost> samples;
  for (int r = 0; r < kRepeats; ++r) {
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kIterations; ++i) call();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    samples.push_back({wall.count() * 1e6 / kIterations, (CpuSeconds() - cpu) * 1e6 / kIterations});
  }
  std::sort(samples.begin(), samples.end(),
            [](const Cost& a, const Cost& b) { return a.wall_us < b.wall_us; });
  return samples[kRepeats / 2];
}

}  // namespace
}  // namespace qv::encoders

int main() {
  using namespace qv::encoders;
  qv::RgbaImage image(1920, 1080);
  for (size_t i = 0; i < image.pix.size(); ++i) image.pix[i] = static_cast<uint8_t>(i * 7);
  std::span<uint8_t> pixels(image.pix);

  const Cost single = Measure([&] { SwapRBRange(pixels, {0, pixels.size()}); });
  const Cost split = Measure([&] { swapRB(image); });
  std::printf("swapRB 1920x1080 (%zu bytes), %u hardware threads\n", pixels.size(),
              std::thread::hardware_concurrency());
  std::printf("  single pass: wall %.0f us, CPU %.0f us\n", single.wall_us, single.cpu_us);
  std::printf("  four tasks:  wall %.0f us, CPU %.0f us\n", split.wall_us, split.cpu_us);
  std::printf("  ratio four/single: wall %.2f, CPU %.2f\n", split.wall_us / single.wall_us,
              split.cpu_us / single.cpu_us);
  return 0;
}
