#include "common/frame_trace.h"

#include <cstdlib>
#include <ctime>

namespace qv::frametrace {
namespace {

const char* Name(Stage stage) {
  switch (stage) {
    case Stage::kGrabbed:
      return "grabbed";
    case Stage::kEncoded:
      return "encoded";
    case Stage::kSent:
      return "sent";
  }
  return "?";
}

uint64_t RealtimeMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

std::FILE* OpenFromEnvironment() {
  const char* path = std::getenv("QV_FRAME_TRACE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::FILE* file = std::fopen(path, "we");
  // Line-buffered: a trace read while the agent still runs has whole lines only.
  if (file) std::setvbuf(file, nullptr, _IOLBF, 0);
  return file;
}

}  // namespace

FrameTrace::FrameTrace(std::FILE* file) : file_(file) {}

FrameTrace::~FrameTrace() {
  if (file_) std::fclose(file_);
}

void FrameTrace::Mark(Stage stage, int64_t sequence, uint64_t micros) {
  if (!file_) return;
  std::lock_guard lock(mu_);
  std::fprintf(file_, "%s %lld %llu\n", Name(stage), static_cast<long long>(sequence),
               static_cast<unsigned long long>(micros));
}

FrameTrace& ProcessTrace() {
  static FrameTrace trace(OpenFromEnvironment());
  return trace;
}

void Mark(Stage stage, int64_t sequence) {
  FrameTrace& trace = ProcessTrace();
  if (trace.on()) trace.Mark(stage, sequence, RealtimeMicros());
}

}  // namespace qv::frametrace
