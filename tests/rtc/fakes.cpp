#include "rtc/fakes.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace qv::rtc::fakes {

FakeGrabber::FakeGrabber(int64_t width, int64_t height, int fps, bool selfFeeding)
    : window_{0, capture::RectOfSize(width, height)}, fps_(fps), selfFeeding_(selfFeeding) {}

FakeGrabber::~FakeGrabber() {
  Stop();
  if (feeder_.joinable()) feeder_.join();
}

Status FakeGrabber::Reinit(int64_t width, int64_t height) {
  QV_RETURN_IF_ERROR(reinitResult());
  window_.Bounds = capture::RectOfSize(width, height);
  return {};
}

void FakeGrabber::ReturnFrame(RgbaImagePtr image) {
  {
    std::lock_guard lock(returnedSignal_.mu);
    returned_.push_back(image.get());
  }
  returnedSignal_.Notify();
}

void FakeGrabber::Start() {
  if (started.exchange(true) || !selfFeeding_) return;
  feeder_ = std::thread([this] { feed(); });
}

// Only raises the flag: the feeder finishes its current round, then closes the queues itself.
// Without a feeder, Stop leaves the queues open.
void FakeGrabber::Stop() { stopped = true; }

void FakeGrabber::feed() {
  while (!stopped) {
    auto image = std::make_unique<RgbaImage>(window_.Bounds.Width(), window_.Bounds.Height());
    if (auto refused = frames_.TryPush(std::move(image))) ReturnFrame(std::move(*refused));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the grabber's own pacing
  }
  frames_.Close();
  rawFrames_.Close();
  feederEnded = true;
}

const RgbaImage* FakeGrabber::Push(int64_t width, int64_t height) {
  auto image = std::make_unique<RgbaImage>(width, height);
  const RgbaImage* address = image.get();
  (void)frames_.TryPush(std::move(image));
  return address;
}

std::vector<const RgbaImage*> FakeGrabber::Returned() {
  std::lock_guard lock(returnedSignal_.mu);
  return returned_;
}

bool FakeGrabber::WaitReturned(const RgbaImage* image) {
  return returnedSignal_.WaitFor(
      [&] { return std::find(returned_.begin(), returned_.end(), image) != returned_.end(); });
}

void EncoderRecord::Hold() {
  std::lock_guard lock(signal.mu);
  // No Notify is needed: raising held cannot make any waiter's condition true.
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
  if (record_->encoding) record_->closedWhileEncoding = true;
  record_->closed = true;
  return {};
}

Result<encoders::Payload> FakeEncoder::Encode(const RgbaImage& frame) {
  return encode(frame.width, frame.height, &frame);
}

void FakeEncoder::SetExternalRects(std::vector<encoders::DirtyRect> rects) {
  std::lock_guard lock(record_->signal.mu);
  record_->toldRects.push_back(std::move(rects));
}

Result<encoders::Payload> FakeEncoder::EncodeRaw(const shmem::RawFrame& frame) {
  {
    std::lock_guard lock(record_->signal.mu);
    record_->rawRectCounts.push_back(frame.DirtyRects.size());
  }
  return encode(frame.Width, frame.Height, nullptr);
}

void FakeEncoder::RefineNextFrame() {
  std::lock_guard lock(record_->signal.mu);
  record_->refineNext = true;
}

Result<encoders::Payload> FakeEncoder::encode(int64_t width, int64_t height,
                                              const RgbaImage* frame) {
  record_->encoding = true;
  {
    std::unique_lock lock(record_->signal.mu);
    record_->encodedSizes.emplace_back(width, height);
    record_->encodedFrames.push_back(frame);
    record_->refined.push_back(std::exchange(record_->refineNext, false));
  }
  record_->signal.Notify();
  record_->signal.WaitFor([&] { return !record_->held; });
  record_->encoding = false;
  if (record_->failEncodes) return Fail("encoder refused the frame");
  if (width != size_.X || height != size_.Y) {
    return Fail(Sprintf("frame is %lldx%lld, encoder expects %lldx%lld",
                        static_cast<long long>(width), static_cast<long long>(height),
                        static_cast<long long>(size_.X), static_cast<long long>(size_.Y)));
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
  std::lock_guard lock(mu_);
  records_.push_back(record);
  codecs_.push_back(codec);
  return std::make_unique<FakeEncoder>(size, record);
}

std::vector<std::shared_ptr<EncoderRecord>> FakeEncoderService::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<encoders::Codec> FakeEncoderService::CreatedCodecs() const {
  std::lock_guard lock(mu_);
  return codecs_;
}

Result<std::unique_ptr<capture::ScreenGrabber>> FakeVideoProvider::CreateScreenGrabber(
    const capture::ApplicationWindow& window, int fps) {
  if (grabberError) return std::unexpected(*grabberError);
  grabbedWindows.push_back(window);
  grabbedFps.push_back(fps);
  // Not self-feeding, so frames arrive only when a test pushes them.
  return std::make_unique<FakeGrabber>(window.Bounds.Width(), window.Bounds.Height(), fps);
}

Status RecordingWriter::WriteSample(std::span<const uint8_t>, std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(signal_.mu);
    durations_.push_back(duration);
  }
  signal_.Notify();
  if (fail) return Fail("track refused the sample");
  return {};
}

size_t RecordingWriter::Count() {
  std::lock_guard lock(signal_.mu);
  return durations_.size();
}

bool RecordingWriter::WaitCount(size_t count) {
  return signal_.WaitFor([&] { return durations_.size() >= count; });
}

std::vector<std::chrono::nanoseconds> RecordingWriter::Durations() {
  std::lock_guard lock(signal_.mu);
  return durations_;
}

namespace {

std::string Comm(const std::string& path) {
  std::string name;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char line[64] = {};
    // fgets keeps the trailing newline, which does no harm because both names being compared are
    // read this way. A file that cannot be opened gives an empty name.
    if (std::fgets(line, sizeof line, file)) name = line;
    std::fclose(file);
  }
  return name;
}

}  // namespace

size_t Occurrences(const std::string& text, const std::string& fragment) {
  size_t count = 0;
  // Advancing by one character counts overlapping matches: "aa" occurs twice in "aaa".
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
      // A thread that ends between the listing and this read gives an empty name and so is not
      // counted.
      if (Comm(std::string("/proc/self/task/") + entry->d_name + "/comm") == process) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

}  // namespace qv::rtc::fakes
