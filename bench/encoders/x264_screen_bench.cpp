// What the x264 encoder costs on a terminal screen as the session sees it: 1280x720 text in the
// desk's font, black on white (tests/encoders/text_scene.h), encoded from ring frames through
// EncodeRaw at the "video" profile's rates.
// - Wall and CPU time per picture while the text scrolls one line a picture and while one
//   character is typed a picture, on a quiet process and beside two competing processes busy
//   20 ms of every 33 ms (the browser, X and the desk share the two cores of a session).
// - A still screen's keep-alives: the bytes of each repeat of an unchanged ring frame, against
//   the same picture given to x264 again (an RGBA frame, which is never taken for a repeat).
// - One refinement of the still page after scrolling: bytes, time, and the luma SSIM of the
//   decoded picture before and after it (decoded by the ffmpeg program).
// The machine's load moves the absolute times; compare within one run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "encoders/h264_stream.h"      // from the tests
#include "encoders/synthetic_scene.h"  // from the tests
#include "encoders/text_scene.h"       // from the tests
#include "encoders/x264_encoder.h"

namespace qv::encoders {
namespace {

constexpr int64_t kW = 1280, kH = 720;
constexpr int kFps = 30;
constexpr int64_t kBitrate = 3000000, kMaxBitrate = 5000000;  // the "video" profile
constexpr int kPictures = 90;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double ProcessCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The desk's ring as the encoder sees it: one slot, a new number for each frame drawn.
struct Ring {
  RgbaImage slot{kW, kH};
  std::shared_ptr<const shmem::Mapping> mapping = std::make_shared<const shmem::Mapping>();
  int64_t sequence = 0;

  void Draw(int64_t top, int typed) {
    testutil::DrawTerminal(slot.pix.data(), kW, kH, slot.stride, top);
    const desk::Canvas canvas{slot.pix.data(), slot.stride, kW, kH};
    desk::DrawText(canvas, 2, kH - 10, 1, std::string(static_cast<size_t>(typed), 'x'), {});
    ++sequence;
  }
  shmem::RawFrame Frame() const {
    shmem::RawFrame raw = testutil::RingFrame(slot.pix, kW, kH, slot.stride);
    raw.view = mapping;
    raw.Sequence = sequence;
    return raw;
  }
};

std::unique_ptr<X264Encoder> OpenEncoder() {
  auto enc = NewX264Encoder({kW, kH}, kFps, kBitrate, kMaxBitrate);
  if (!enc) log::Fatalf("x264: %s", enc.error().message().c_str());
  return std::move(*enc);
}

size_t Send(X264Encoder& enc, Result<Payload> payload, Bytes* stream = nullptr) {
  if (!payload) log::Fatalf("encode: %s", payload.error().message().c_str());
  const size_t size = payload->size();
  if (stream) stream->insert(stream->end(), payload->begin(), payload->end());
  enc.ReturnBuffer(std::move(*payload));
  return size;
}

struct Cost {
  double p50 = 0, p95 = 0, cpu = 0;  // ms per picture
  size_t bytes = 0;                  // per picture
};

// Encodes one picture every 33 ms, as a 30 fps desk hands them over; draw(ring, i) makes the
// i-th. The first picture (an IDR picture) is left out of the figures.
template <class Draw>
Cost Measure(Draw draw) {
  auto enc = OpenEncoder();
  Ring ring;
  std::vector<double> wall;
  double cpu = 0;
  size_t bytes = 0;
  for (int i = 0; i < kPictures; ++i) {
    draw(ring, i);
    const double t0 = Now(), c0 = ProcessCpu();
    const size_t size = Send(*enc, enc->EncodeRaw(ring.Frame()));
    if (i > 0) {
      wall.push_back((Now() - t0) * 1e3);
      cpu += ProcessCpu() - c0;
      bytes += size;
    }
    const double rest = 1.0 / kFps - (Now() - t0);
    if (rest > 0) usleep(static_cast<useconds_t>(rest * 1e6));
  }
  std::sort(wall.begin(), wall.end());
  return {wall[wall.size() / 2], wall[wall.size() * 95 / 100], cpu / double(wall.size()) * 1e3,
          bytes / wall.size()};
}

// Processes busy 20 ms of every 33 ms until they are killed.
class Competitors {
 public:
  explicit Competitors(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (;;) {
          const double t0 = Now();
          while (Now() - t0 < 0.020) {
          }
          usleep(13000);
        }
      }
      pids_.push_back(pid);
    }
  }
  ~Competitors() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

void Print(const char* name, const Cost& c) {
  std::printf("  %-26s wall p50 %5.2f ms  p95 %5.2f ms  CPU %5.2f ms  %6zu bytes/picture\n", name,
              c.p50, c.p95, c.cpu, c.bytes);
}

void PerPicture() {
  auto scroll = [](Ring& ring, int i) { ring.Draw(i, 0); };
  auto type = [](Ring& ring, int i) { ring.Draw(0, i); };
  const Cost scrollQuiet = Measure(scroll), typeQuiet = Measure(type);
  Cost scrollBusy, typeBusy;
  {
    Competitors busy(2);
    scrollBusy = Measure(scroll);
    typeBusy = Measure(type);
  }
  std::printf("Per picture, 1280x720 terminal, 3 Mbit/s within 5 (CPU of all x264 threads):\n");
  Print("scrolling, quiet", scrollQuiet);
  Print("scrolling, 2 competitors", scrollBusy);
  Print("typing, quiet", typeQuiet);
  Print("typing, 2 competitors", typeBusy);
  std::printf("  wall p50 with competitors / quiet: scrolling %.2f, typing %.2f\n",
              scrollBusy.p50 / scrollQuiet.p50, typeBusy.p50 / typeQuiet.p50);
}

// Scrolls a page, then encodes the still page again and again: as ring frames (repeats) and as
// RGBA images (x264 pictures, as every repeat was before).
void StillScreen() {
  constexpr int kRepeats = 30;
  size_t asRepeats = 0, asPictures = 0;
  for (bool ringFrames : {true, false}) {
    auto enc = OpenEncoder();
    Ring ring;
    for (int line = 0; line < 30; ++line) {
      ring.Draw(line, 0);
      Send(*enc, enc->EncodeRaw(ring.Frame()));
    }
    size_t& total = ringFrames ? asRepeats : asPictures;
    for (int i = 0; i < kRepeats; ++i) {
      total += Send(*enc, ringFrames ? enc->EncodeRaw(ring.Frame()) : enc->Encode(ring.slot));
    }
  }
  std::printf(
      "Still screen after scrolling, bytes per keep-alive: %zu as a repeat, %zu as an x264 "
      "picture (ratio %.4f); at one keep-alive a second: %zu bytes/s\n",
      asRepeats / kRepeats, asPictures / kRepeats, double(asRepeats) / double(asPictures),
      asRepeats / kRepeats);
}

void Refinement() {
  auto enc = OpenEncoder();
  Ring ring;
  Bytes stream;
  for (int line = 0; line < 30; ++line) {
    ring.Draw(line, 0);
    Send(*enc, enc->EncodeRaw(ring.Frame()), &stream);
  }
  enc->RefineNextFrame();
  const double t0 = Now();
  const size_t bytes = Send(*enc, enc->EncodeRaw(ring.Frame()), &stream);
  const double ms = (Now() - t0) * 1e3;
  auto video = testutil::DecodeWithFfmpeg(stream);
  if (!video || video->frames.size() != 31) {
    std::printf("Refinement: the stream could not be decoded (is ffmpeg installed?)\n");
    return;
  }
  std::printf(
      "Refinement of the still page: luma SSIM %.4f -> %.4f, %zu bytes, %.1f ms (opening x264 "
      "included)\n",
      testutil::SsimLuma(ring.slot, video->frames[29]),
      testutil::SsimLuma(ring.slot, video->frames[30]), bytes, ms);
}

}  // namespace
}  // namespace qv::encoders

int main() {
  // The encoders' lines would drown the figures.
  qv::log::SetOutputFd(::open("/dev/null", O_WRONLY));
  qv::encoders::PerPicture();
  qv::encoders::StillScreen();
  qv::encoders::Refinement();
  return 0;
}
