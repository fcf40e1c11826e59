#include "shmem/internal/frame_ring.h"

#include <cinttypes>
#include <cstring>
#include <optional>
#include <utility>

#include "common/log.h"
#include "shmem/frame_layout.h"

namespace qv::shmem::internal {
namespace {

using ll = long long;
using ull = unsigned long long;
constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr double kMiB = 1048576.0;

// One open attempt after another, remembering the system error of the last one.
class Attempts {
 public:
  explicit Attempts(const OpenHooks& hooks) : hooks_(hooks) {}

  std::optional<SectionHandle> Open(const std::string& name) {
    auto handle = hooks_.open(name);
    if (handle) return std::move(*handle);
    last_error_ = std::move(handle).error();
    return std::nullopt;
  }

  // The desk may have created the section without the Global\ prefix: bare, then Local\.
  std::optional<SectionHandle> OpenGlobalFallbacks(const std::string& name) {
    std::string bare = name.substr(kGlobalPrefix.size());
    log::Printf("[FRAME_SHMEM] Global not found, trying fallback: %s", bare.c_str());
    if (auto handle = Open(bare)) {
      log::Printf("[FRAME_SHMEM] Successfully opened fallback: %s", bare.c_str());
      return handle;
    }
    std::string local = "Local\\" + bare;
    log::Printf("[FRAME_SHMEM] Trying explicit Local: %s", local.c_str());
    if (auto handle = Open(local)) {
      log::Printf("[FRAME_SHMEM] Successfully opened fallback: %s", local.c_str());
      return handle;
    }
    return std::nullopt;
  }

  std::optional<Error>& last_error() { return last_error_; }

 private:
  const OpenHooks& hooks_;
  std::optional<Error> last_error_;
};

bool IsGlobalName(const std::string& name) {
  return name.size() > kGlobalPrefix.size() && name.starts_with(kGlobalPrefix);
}

// Tries name (and, on the first attempt, the Global\ fallbacks) once a second for retry seconds.
Result<SectionHandle> OpenWithRetry(const std::string& name, int64_t retry,
                                    const OpenHooks& hooks) {
  Attempts attempts(hooks);
  for (int64_t i = 0; i < retry; ++i) {
    if (auto handle = attempts.Open(name)) {
      log::Printf("[FRAME_SHMEM] Successfully opened: %s", name.c_str());
      return std::move(*handle);
    }
    if (i == 0 && IsGlobalName(name)) {
      if (auto handle = attempts.OpenGlobalFallbacks(name)) return std::move(*handle);
    }
    if (i == 0) {
      log::Printf(
          "[FRAME_SHMEM] Shared memory not found (Global/Local), waiting for desk to create "
          "it...");
    }
    if (i > 0 && i % 5 == 0) {
      log::Printf("[FRAME_SHMEM] Still waiting... (%lld/%lld seconds)", ll(i), ll(retry));
    }
    hooks.wait_one_second();
  }
  std::optional<Error>& last_error = attempts.last_error();
  // Without any attempt there is no system error; it prints as an absent value does.
  std::string last_text = last_error ? last_error->message() : "<nil>";
  log::Printf("[FRAME_SHMEM] ERROR: OpenFileMapping failed after %lld retries. Last error: %s",
              ll(retry), last_text.c_str());
  if (!last_error) return Fail("OpenFileMapping failed (desk not started?): <nil>");
  return Wrap("OpenFileMapping failed (desk not started?): %s", std::move(*last_error));
}

std::unexpected<Error> Refuse(std::string message) {
  log::Printf("[FRAME_SHMEM] ERROR: %s", message.c_str());
  return Fail(std::move(message));
}

// 72 + 256 N + N W H 4, or none when it does not fit in 64 bits.
std::optional<uint64_t> CheckedRingBytes(uint64_t slots, uint64_t frame_bytes) {
  uint64_t headers = 0, frames = 0, total = 0;
  if (__builtin_mul_overflow(slots, kFrameSlotHeaderSize, &headers) ||
      __builtin_mul_overflow(slots, frame_bytes, &frames) ||
      __builtin_add_overflow(kFrameControlSize + headers, frames, &total)) {
    return std::nullopt;
  }
  return total;
}

void LogControl(const FrameOutputControl& c) {
  log::Printf("[FRAME_SHMEM] Control block validated: magic=0x%08X, version=%u", c.Magic,
              c.Version);
  log::Printf("[FRAME_SHMEM] STRUCT DEBUG: Width=%u, Height=%u, BufferSize=%lld", c.FrameWidth,
              c.FrameHeight, ll(c.BufferSize));
  log::Printf("[FRAME_SHMEM] STRUCT DEBUG: WriteIndex=%lld, ReadIndex=%lld, Produced=%lld",
              ll(c.WriteIndex), ll(c.ReadIndex), ll(c.FramesProduced));
  log::Printf("[FRAME_SHMEM] STRUCT DEBUG: _Padding1=%llu, TargetFPS=%u", ull(c._Padding1),
              c.TargetFPS);
}

void LogSizes(uint64_t slots, uint64_t frame_bytes, uint64_t total) {
  log::Printf("[FRAME_SHMEM] Size calculation:");
  log::Printf("  - Control: %llu bytes", ull(kFrameControlSize));
  log::Printf("  - Headers: %llu x %llu = %llu bytes", ull(slots), ull(kFrameSlotHeaderSize),
              ull(slots * kFrameSlotHeaderSize));
  log::Printf("  - Frames: %llu x %llu = %llu bytes", ull(slots), ull(frame_bytes),
              ull(slots * frame_bytes));
  log::Printf("  - Total: %llu bytes (%.2f MB)", ull(total), double(total) / kMiB);
}

void LogInitialized(const FrameOutputControl& c, uint64_t total) {
  log::Printf("[FRAME_SHMEM] ✓ Initialized successfully:");
  log::Printf("  - Size: %ux%u", c.FrameWidth, c.FrameHeight);
  log::Printf("  - Buffer: %lld frames", ll(c.BufferSize));
  log::Printf("  - Memory: %.2f MB", double(total) / kMiB);
  log::Printf("  - Write Index: %lld", ll(c.WriteIndex));
  log::Printf("  - Read Index: %lld", ll(c.ReadIndex));
  log::Printf("  - Frames Produced: %lld", ll(c.FramesProduced));
  log::Printf("  - Frames Consumed: %lld", ll(c.FramesConsumed));
}

// Checks the control block of a mapped section and how much of it the layout needs. A
// BufferSize below 1 and a section shorter than the layout are refused: reading either would
// leave the section.
Result<FrameRingView> Validate(std::shared_ptr<const Mapping> view) {
  if (view->size() < kFrameControlSize) {
    return Refuse(Sprintf("frame section is %zu bytes, too small for the %llu-byte control block",
                          view->size(), ull(kFrameControlSize)));
  }
  FrameOutputControl control;
  std::memcpy(&control, view->data(), sizeof control);
  if (control.Magic != kFrameMagic) {
    view.reset();
    log::Printf("[FRAME_SHMEM] ERROR: Invalid control magic: 0x%08X (expected 0x%08X)",
                control.Magic, kFrameMagic);
    return Fail(Sprintf("invalid magic: 0x%08X (expected 0x%08X)", control.Magic, kFrameMagic));
  }
  LogControl(control);
  if (control.BufferSize < 1) {
    return Refuse(
        Sprintf("invalid BufferSize: %lld (at least 1 slot is needed)", ll(control.BufferSize)));
  }
  auto slots = static_cast<uint64_t>(control.BufferSize);
  uint64_t frame_bytes = uint64_t{control.FrameWidth} * control.FrameHeight * 4;
  std::optional<uint64_t> total = CheckedRingBytes(slots, frame_bytes);
  if (!total) return Refuse("frame ring size does not fit in 64 bits");
  LogSizes(slots, frame_bytes, *total);
  if (*total > view->size()) {
    return Refuse(
        Sprintf("frame section is %zu bytes, shorter than the %llu bytes its control "
                "block describes",
                view->size(), ull(*total)));
  }
  log::Printf("[FRAME_SHMEM] Data slice created: len=%llu", ull(*total));
  LogInitialized(control, *total);
  return FrameRingView{std::move(view), *total, slots};
}

}  // namespace

Result<FrameRingView> OpenFrameRing(const std::string& name, int64_t retry,
                                    const OpenHooks& hooks) {
  // Checked before any attempt so that no unsafe name reaches the log or the file system.
  if (auto posix_name = PosixSectionName(name); !posix_name) {
    return Refuse(posix_name.error().message());
  }
  log::Printf("[FRAME_SHMEM] Opening shared memory: %s (retry: %lld s)", name.c_str(), ll(retry));
  log::Printf("[FRAME_SHMEM] Attempting to open: %s", name.c_str());
  QV_ASSIGN_OR_RETURN(auto handle, OpenWithRetry(name, retry, hooks));
  log::Printf("[FRAME_SHMEM] OpenFileMapping success: handle=0x%X", unsigned(handle.fd()));
  // Refused at once, as a bad control block is: waiting would not change who made it.
  if (auto trusted = CheckSectionTrust(handle, hooks.trust); !trusted) {
    return Refuse(Sprintf("refusing %s: %s", name.c_str(), trusted.error().message().c_str()));
  }
  auto mapping = MapSection(std::move(handle));
  if (!mapping) {
    log::Printf("[FRAME_SHMEM] ERROR: MapViewOfFile failed: %s", mapping.error().message().c_str());
    return Wrap("MapViewOfFile failed: %s", std::move(mapping).error());
  }
  log::Printf("[FRAME_SHMEM] MapViewOfFile success: addr=0x%" PRIXPTR,
              reinterpret_cast<uintptr_t>(mapping->data()));
  return Validate(std::make_shared<const Mapping>(std::move(*mapping)));
}

}  // namespace qv::shmem::internal
