// CPU per frame of the agent's H.264 path (a ring frame through EncodeRaw to a pooled payload)
// against the ffmpeg program encoding the same frames with libx264 under the same preset and
// tune. Both sides are measured with getrusage (this process / the reaped child) at two frame
// counts, and the difference is divided by the extra frames, so start-up costs cancel out.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "encoders/synthetic_scene.h"  // from the tests
#include "encoders/x264_encoder.h"
#include "encoders/yuv_libyuv.h"

namespace qv::encoders {
namespace {

constexpr int kDistinctFrames = 30;  // the scene loops after these
constexpr int kFewFrames = 30;
// The 120 frames between the two counts are four whole loops of the 30 pictures, so the extra work
// covers each picture equally often.
constexpr int kManyFrames = 150;
constexpr int kRepeats = 3;

// Draws and stores all its pictures in the constructor, so no drawing falls inside a measured run.
// At 1920x1080 that is 30 * 8,294,400 bytes, about 249 MB.
struct Scene {
  int64_t width, height;
  std::vector<Bytes> frames;  // stride width * 4, as the ring holds them

  Scene(int64_t w, int64_t h) : width(w), height(h) {
    for (int t = 0; t < kDistinctFrames; ++t) {
      frames.emplace_back(static_cast<size_t>(w * h * 4));
      testutil::DrawScene(frames.back().data(), w, h, w * 4, t);
    }
  }
  const Bytes& Frame(int i) const { return frames[i % kDistinctFrames]; }
};

// Totals for one run when it comes from RunOurs or RunFfmpeg, but per-frame values when PerFrame
// returns it.
struct Cost {
  double cpu = 0;   // seconds
  double wall = 0;  // seconds
  size_t bytes = 0;
};

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }
double CpuSeconds(const rusage& r) { return Seconds(r.ru_utime) + Seconds(r.ru_stime); }
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds a fresh encoder for each run, before the first reading, and destroys it after the last,
// so neither step is counted. RUSAGE_SELF sums all threads of the process, so encoder threads
// would be included.
Cost RunOurs(const Scene& scene, int n) {
  auto enc = NewX264Encoder({scene.width, scene.height}, 30, 3000000);
  if (!enc) log::Fatalf("x264: %s", enc.error().message().c_str());
  Cost cost;
  rusage before{}, after{};
  const double start = Now();
  getrusage(RUSAGE_SELF, &before);
  for (int i = 0; i < n; ++i) {
    const Bytes& f = scene.Frame(i);
    shmem::RawFrame raw;
    raw.Data = f;
    raw.Width = scene.width;
    raw.Height = scene.height;
    raw.Stride = scene.width * 4;
    auto payload = (*enc)->EncodeRaw(raw);
    if (!payload) log::Fatalf("encode: %s", payload.error().message().c_str());
    // The size has to be read before the payload is moved back to the encoder.
    cost.bytes += payload->size();
    (*enc)->ReturnBuffer(std::move(*payload));
  }
  getrusage(RUSAGE_SELF, &after);
  cost.wall = Now() - start;
  cost.cpu = CpuSeconds(after) - CpuSeconds(before);
  return cost;
}

// A pipe may accept only part of a buffer, so this loops until everything is written and retries
// when a signal interrupts. A 1280x720 frame is 3,686,400 bytes, far more than a pipe holds by
// default, so the call blocks until ffmpeg reads.
void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) log::Fatalf("write to ffmpeg failed");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// extra: arguments placed before the output options (e.g. a pixel format).
Cost RunFfmpeg(const Scene& scene, int n, const std::vector<std::string>& extra) {
  const std::string size = std::to_string(scene.width) + "x" + std::to_string(scene.height);
  // The output goes to a file so that the parent has no second pipe to drain while it is still
  // writing frames.
  const std::string out = (std::filesystem::temp_directory_path() / "qv-h264-bench.h264").string();
  std::vector<std::string> argv = {
      "ffmpeg", "-v", "error", "-f",      "rawvideo", "-pix_fmt",  "bgra",  "-s",         size,
      "-i",     "-",  "-c:v",  "libx264", "-preset",  "ultrafast", "-tune", "zerolatency"};
  // Position matters to ffmpeg: a -pix_fmt after -i sets the encoded format, while the one before
  // it describes the raw input.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-f", "h264", "-"});
  // These pointers refer into argv's strings, so argv must stay unchanged until the exec. execvp
  // needs the closing null.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int in[2];
  if (::pipe(in) != 0) log::Fatalf("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  // The clock starts after the fork, so ffmpeg's start-up is partly in the wall time; PerFrame's
  // subtraction removes it.
  const double start = Now();
  for (int i = 0; i < n; ++i) {
    WriteAll(in[1], scene.Frame(i).data(), scene.Frame(i).size());
  }
  ::close(in[1]);
  int status = 0;
  // wait4 reports this child alone, whereas RUSAGE_CHILDREN would add up the earlier ffmpeg runs
  // too.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Cost cost;
  cost.wall = Now() - start;
  // The number printed is the raw wait status: a failed exec leaves with 127 and shows as 32512
  // (127 * 256).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) log::Fatalf("ffmpeg failed (%d)", status);
  cost.cpu = CpuSeconds(usage);
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0) cost.bytes = static_cast<size_t>(st.st_size);
  ::unlink(out.c_str());
  return cost;
}

// Marginal cost per frame, the median over the repeats.
template <class Run>
Cost PerFrame(Run run) {
  std::vector<Cost> samples;
  for (int r = 0; r < kRepeats; ++r) {
    const Cost few = run(kFewFrames), many = run(kManyFrames);
    const double extra = kManyFrames - kFewFrames;
    // For example, 0.10 s for 30 frames and 0.34 s for 150 give 0.24 / 120 = 2 ms per frame. Bytes
    // are not a difference but the long run's average, rounded down.
    samples.push_back(
        {(many.cpu - few.cpu) / extra, (many.wall - few.wall) / extra, many.bytes / kManyFrames});
  }
  // Sorted by CPU only, so the wall time and bytes returned belong to the median CPU sample and
  // are not medians themselves.
  std::sort(samples.begin(), samples.end(),
            [](const Cost& a, const Cost& b) { return a.cpu < b.cpu; });
  return samples[kRepeats / 2];
}

// Times the colour conversion alone, with the planes allocated before the first reading. The
// quarter-size chroma planes need even dimensions: 1280x720 gives 921,600 bytes of Y and 230,400
// each of U and V.
double ConversionCpuPerFrame(const Scene& scene) {
  const int64_t w = scene.width, h = scene.height;
  Bytes y(w * h), u(w * h / 4), v(w * h / 4);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (int i = 0; i < kManyFrames; ++i) {
    (void)LibyuvConvertBGRAtoI420(scene.Frame(i), w * 4, y, w, u, w / 2, v, w / 2, w, h);
  }
  getrusage(RUSAGE_SELF, &after);
  return (CpuSeconds(after) - CpuSeconds(before)) / kManyFrames;
}

void Bench(int64_t w, int64_t h) {
  const Scene scene(w, h);
  const Cost ours = PerFrame([&](int n) { return RunOurs(scene, n); });
  const Cost ffmpeg = PerFrame([&](int n) { return RunFfmpeg(scene, n, {}); });
  // Fixing 4:2:0 makes ffmpeg encode the same chroma layout as the I420 conversion, instead of a
  // format it picks for BGRA input.
  const Cost ffmpeg420 = PerFrame([&](int n) {
    return RunFfmpeg(scene, n, {"-pix_fmt", "yuv420p"});
  });
  const double conv = ConversionCpuPerFrame(scene);
  std::printf(
      "%lldx%lld  CPU ms/frame: ours %.2f (I420 conversion %.2f), ffmpeg %.2f, "
      "ffmpeg -pix_fmt yuv420p %.2f\n",
      static_cast<long long>(w), static_cast<long long>(h), ours.cpu * 1e3, conv * 1e3,
      ffmpeg.cpu * 1e3, ffmpeg420.cpu * 1e3);
  // Below 1 means less CPU than ffmpeg; 0.80 is a saving of a fifth.
  std::printf("           ratio ours/ffmpeg %.2f, ours/ffmpeg(yuv420p) %.2f  (goal <= 0.80)\n",
              ours.cpu / ffmpeg.cpu, ours.cpu / ffmpeg420.cpu);
  std::printf(
      "           wall ms/frame: ours %.2f, ffmpeg %.2f, ffmpeg(yuv420p) %.2f; "
      "bytes/frame: ours %zu, ffmpeg %zu, ffmpeg(yuv420p) %zu\n",
      ours.wall * 1e3, ffmpeg.wall * 1e3, ffmpeg420.wall * 1e3, ours.bytes, ffmpeg.bytes,
      ffmpeg420.bytes);
  std::fflush(stdout);
}

}  // namespace
}  // namespace qv::encoders

// SIGPIPE must be ignored before the first run: if ffmpeg exits early, the write then fails and
// WriteAll reports it, instead of the signal killing the benchmark.
int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // The encoders' lines would drown the figures.
  qv::log::SetOutputFd(::open("/dev/null", O_WRONLY));
  qv::encoders::Bench(1280, 720);
  qv::encoders::Bench(1920, 1080);
  return 0;
}
