#include "rtc/fakes.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace qv::rtc::fakes {

FakeGrabber::FakeGrabber(int64_t width, int64_t height, int fps, bool selfFeeding)
    : window{0, capture::RectOfSize(width, height)}, fps(fps), selfFeeding(selfFeeding) {}

FakeGrabber::~FakeGrabber() {
  Stop();
  if (feeder.joinable()) feeder.join();
}

Status FakeGrabber::Reinit(int64_t width, int64_t height) {
  if (Status result = reinitResult(); !result) return result;
  window.Bounds = capture::RectOfSize(width, height);
  return {};
}

void FakeGrabber::ReturnFrame(RgbaImagePtr image) {
  {
    std::lock_guard lock(returnedSignal.mu);
    returned.push_back(image.get());
  }
  returnedSignal.Notify();
}

void FakeGrabber::Start() {
  if (started.exchange(true) || !selfFeeding) return;
  feeder = std::thread([this] { feed(); });
}

void FakeGrabber::Stop() { stopped = true; }

void FakeGrabber::feed() {
  while (!stopped) {
    auto image = std::make_unique<RgbaImage>(window.Bounds.Width(), window.Bounds.Height());
    if (auto refused = frames.TryPush(std::move(image))) ReturnFrame(std::move(*refused));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the grabber's own pacing
  }
  frames.Close();
  rawFrames.Close();
  feederEnded = true;
}

const RgbaImage* FakeGrabber::Push(int64_t width, int64_t height) {
  auto image = std::make_unique<RgbaImage>(width, height);
  const RgbaImage* address = image.get();
  (void)frames.TryPush(std::move(image));
  return address;
}

std::vector<const RgbaImage*> FakeGrabber::Returned() {
  std::lock_guard lock(returnedSignal.mu);
  return returned;
}

bool FakeGrabber::WaitReturned(const RgbaImage* image) {
  return returnedSignal.WaitFor(
      [&] { return std::find(returned.begin(), returned.end(), image) != returned.end(); });
}

void EncoderRecord::Hold() {
  std::lock_guard lock(signal.mu);
  held = true;
}

void EncoderRecord::Release() {
  {
    std::lock_guard lock(signal.mu);
    held = false;
  }
  signal.Notify();
}

size_t EncoderRecord::EncodeCount() {
  std::lock_guard lock(signal.mu);
  return encodedSizes.size();
}

bool EncoderRecord::WaitEncodes(size_t count) {
  return signal.WaitFor([&] { return encodedSizes.size() >= count; });
}

Status FakeEncoder::Close() {
  if (record->encoding) record->closedWhileEncoding = true;
  record->closed = true;
  return {};
}

Result<encoders::Payload> FakeEncoder::Encode(const RgbaImage& frame) {
  return encode(frame.width, frame.height, &frame);
}

void FakeEncoder::SetExternalRects(std::vector<encoders::DirtyRect> rects) {
  std::lock_guard lock(record->signal.mu);
  record->toldRects.push_back(std::move(rects));
}

Result<encoders::Payload> FakeEncoder::EncodeRaw(const shmem::RawFrame& frame) {
  {
    std::lock_guard lock(record->signal.mu);
    record->rawRectCounts.push_back(frame.DirtyRects.size());
  }
  return encode(frame.Width, frame.Height, nullptr);
}

void FakeEncoder::RefineNextFrame() {
  std::lock_guard lock(record->signal.mu);
  record->refineNext = true;
}

Result<encoders::Payload> FakeEncoder::encode(int64_t width, int64_t height,
                                              const RgbaImage* frame) {
  record->encoding = true;
  {
    std::unique_lock lock(record->signal.mu);
    record->encodedSizes.emplace_back(width, height);
    record->encodedFrames.push_back(frame);
    record->refined.push_back(std::exchange(record->refineNext, false));
  }
  record->signal.Notify();
  record->signal.WaitFor([&] { return !record->held; });
  record->encoding = false;
  if (record->failEncodes) return Fail("encoder refused the frame");
  if (width != size.X || height != size.Y) {
    return Fail(Sprintf("frame is %lldx%lld, encoder expects %lldx%lld",
                        static_cast<long long>(width), static_cast<long long>(height),
                        static_cast<long long>(size.X), static_cast<long long>(size.Y)));
  }
  return encoders::Payload{1, 2, 3};
}

Result<std::unique_ptr<encoders::Encoder>> FakeEncoderService::NewEncoder(encoders::Codec codec,
                                                                          encoders::Point size,
                                                                          int fps) const {
  return NewEncoderWithConfig(codec, size, fps, nullptr);
}

Result<std::unique_ptr<encoders::Encoder>> FakeEncoderService::NewEncoderWithConfig(
    encoders::Codec codec, encoders::Point size, int, encoders::EncoderConfig*) const {
  if (!Supports(codec)) return Fail("Codec not supported");
  auto record = std::make_shared<EncoderRecord>();
  std::lock_guard lock(mu);
  records.push_back(record);
  codecs.push_back(codec);
  return std::make_unique<FakeEncoder>(size, record);
}

std::vector<std::shared_ptr<EncoderRecord>> FakeEncoderService::Records() const {
  std::lock_guard lock(mu);
  return records;
}

std::vector<encoders::Codec> FakeEncoderService::CreatedCodecs() const {
  std::lock_guard lock(mu);
  return codecs;
}

Result<std::unique_ptr<capture::ScreenGrabber>> FakeVideoProvider::CreateScreenGrabber(
    const capture::ApplicationWindow& window, int fps) {
  if (grabberError) return std::unexpected(*grabberError);
  grabbedWindows.push_back(window);
  grabbedFps.push_back(fps);
  return std::make_unique<FakeGrabber>(window.Bounds.Width(), window.Bounds.Height(), fps);
}

Status RecordingWriter::WriteSample(std::span<const uint8_t>, std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(signal.mu);
    durations.push_back(duration);
  }
  signal.Notify();
  if (fail) return Fail("track refused the sample");
  return {};
}

size_t RecordingWriter::Count() {
  std::lock_guard lock(signal.mu);
  return durations.size();
}

bool RecordingWriter::WaitCount(size_t count) {
  return signal.WaitFor([&] { return durations.size() >= count; });
}

std::vector<std::chrono::nanoseconds> RecordingWriter::Durations() {
  std::lock_guard lock(signal.mu);
  return durations;
}

namespace {

std::string Comm(const std::string& path) {
  std::string name;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, file)) name = line;
    std::fclose(file);
  }
  return name;
}

}  // namespace

size_t Occurrences(const std::string& text, const std::string& fragment) {
  size_t count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

// GStreamer names its streaming threads after their tasks and keeps idle ones pooled for reuse;
// the threads this code and the WebRTC adapter start keep the process's name. ThreadSanitizer's
// runtime starts a thread of its own (with the process's name) along with the first thread the
// process creates: one thread started and joined before the first count puts it in every count.
size_t ThreadCount() {
  static const bool runtime_threads_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_threads_started;
  const std::string process = Comm("/proc/self/comm");
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (Comm(std::string("/proc/self/task/") + entry->d_name + "/comm") == process) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

}  // namespace qv::rtc::fakes
