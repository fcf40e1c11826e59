#include "h264_stream.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv::encoders::testutil {
namespace {

namespace fs = std::filesystem;

// Runs argv[0] from PATH with its standard output in out_path (or discarded) and waits for it.
int Run(std::vector<std::string> argv, const std::string& out_path = "/dev/null") {
  // The pointers lead into argv's own strings, so argv must stay unchanged until the exec; the
  // list ends in null as execvp requires.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only the child reaches this. It must end in exec or _exit, since returning would run the
    // rest of the test a second time. A program that cannot be started gives 127, so callers see a
    // nonzero result.
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory that removes itself.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "qv-h264-XXXXXX").string();
    // mkdtemp replaces the X's in templ itself. On failure path stays empty, which callers must
    // check and which keeps the destructor from removing anything.
    if (::mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace

std::vector<int> NalTypes(std::span<const uint8_t> s) {
  std::vector<int> types;
  if (s.size() < 4 || s[0] != 0 || s[1] != 0) return types;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    // A four-byte start code is found at its second zero: in 00 00 00 01 67 the match is at i = 1,
    // and 0x67 & 0x1F gives 7, a kNalSps.
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      types.push_back(s[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

bool HasNal(std::span<const uint8_t> stream, int type) {
  for (int t : NalTypes(stream)) {
    if (t == type) return true;
  }
  return false;
}

bool HaveFfmpeg() { return Run({"ffmpeg", "-version"}) == 0 && Run({"ffprobe", "-version"}) == 0; }

Result<DecodedVideo> DecodeWithFfmpeg(std::span<const uint8_t> stream, bool strict) {
  TempDir dir;
  if (dir.path.empty()) return Fail("cannot make a temporary directory");
  const fs::path in = dir.path / "in.h264", raw = dir.path / "out.raw", probe = dir.path / "probe";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  if (Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
           "stream=width,height", "-of", "csv=p=0", in.string()},
          probe.string()) != 0) {
    return Fail("ffprobe failed");
  }
  DecodedVideo video;
  long long w = 0, h = 0;
  if (std::sscanf(ReadFile(probe).c_str(), "%lld,%lld", &w, &h) != 2 || w <= 0 || h <= 0) {
    return Fail("ffprobe gave no size");
  }
  video.width = w;
  video.height = h;
  std::vector<std::string> decode = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  if (strict) decode.insert(decode.end(), {"-xerror", "-err_detect", "explode"});
  decode.insert(decode.end(), {"-f", "h264", "-i", in.string(), "-f", "rawvideo", "-pix_fmt",
                               "bgra", raw.string()});
  if (Run(decode) != 0) {
    return Fail("ffmpeg could not decode the stream");
  }
  const std::string pixels = ReadFile(raw);
  const size_t frame_bytes = static_cast<size_t>(w * h * 4);
  if (pixels.size() % frame_bytes != 0) return Fail("ffmpeg wrote a partial frame");
  for (size_t off = 0; off < pixels.size(); off += frame_bytes) {
    video.frames.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(off),
                              pixels.begin() + static_cast<std::ptrdiff_t>(off + frame_bytes));
  }
  return video;
}

double PsnrBGR(const RgbaImage& a, std::span<const uint8_t> b) {
  double squared = 0;
  for (int64_t y = 0; y < a.height; ++y) {
    for (int64_t x = 0; x < a.width; ++x) {
      for (int64_t c = 0; c < 3; ++c) {
        const double d =
            double(a.pix[y * a.stride + x * 4 + c]) - double(b[(y * a.width + x) * 4 + c]);
        squared += d * d;
      }
    }
  }
  const double mse = squared / double(a.width * a.height * 3);
  // Identical pictures would divide by zero, so they get a fixed 99. If every byte is off by 5,
  // mse is 25 and the result about 34.15 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double SsimLuma(const RgbaImage& a, std::span<const uint8_t> b) {
  const int64_t w = a.width, h = a.height;
  std::vector<double> ya(static_cast<size_t>(w * h)), yb(ya.size());
  auto luma = [](const uint8_t* p) { return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]; };
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      ya[y * w + x] = luma(&a.pix[y * a.stride + x * 4]);
      yb[y * w + x] = luma(&b[(y * w + x) * 4]);
    }
  }
  constexpr double kC1 = 0.01 * 255 * 0.01 * 255, kC2 = 0.03 * 255 * 0.03 * 255;
  double sum = 0;
  int64_t windows = 0;
  for (int64_t y = 0; y + 8 <= h; y += 4) {
    for (int64_t x = 0; x + 8 <= w; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int64_t j = 0; j < 8; ++j) {
        for (int64_t i = 0; i < 8; ++i) {
          const double p = ya[(y + j) * w + x + i], q = yb[(y + j) * w + x + i];
          sa += p;
          sb += q;
          saa += p * p;
          sbb += q * q;
          sab += p * q;
        }
      }
      const double ma = sa / 64, mb = sb / 64;
      const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
      sum += (2 * ma * mb + kC1) * (2 * cov + kC2) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
      ++windows;
    }
  }
  return windows == 0 ? 1.0 : sum / double(windows);
}

}  // namespace qv::encoders::testutil
