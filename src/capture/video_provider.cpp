#include "capture/video_provider.h"

#include <tuple>
#include <utility>

#include "capture/capture_engine.h"
#include "capture/screen_metrics.h"
#include "capture/x_screen_grabber.h"
#include "common/log.h"
#include "shmem/frame_shared.h"

namespace qv::capture {
namespace {

// The ring's frame size while the ring knows one, else the engine's (fallback) size.
std::pair<int64_t, int64_t> CurrentFrameSize(const CaptureEngine& engine) {
  if (auto ring = shmem::GetFrameSharedMemory()) {
    auto [width, height] = ring->GetResolution();
    if (width != 0 && height != 0) return {width, height};
  }
  return engine.GetResolution();
}

long long AsLL(int64_t value) { return static_cast<long long>(value); }

}  // namespace

Status XVideoProvider::AddHwnd(uintptr_t) { return {}; }

Result<std::unique_ptr<ScreenGrabber>> XVideoProvider::CreateScreenGrabber(
    const ApplicationWindow& window, int fps) {
  return std::make_unique<XScreenGrabber>(window, fps);
}

Result<std::vector<ApplicationWindow>> XVideoProvider::Screens() {
  auto [width, height] = CurrentFrameSize(*GetInstanceCapture());
  std::lock_guard lock(rectMu_);
  if (width > 0 && height > 0 && (width != rect_.Width() || height != rect_.Height())) {
    log::Printf("✓ Screens() refreshed resolution from shared memory: %lldx%lld (was %lldx%lld)",
                AsLL(width), AsLL(height), AsLL(rect_.Width()), AsLL(rect_.Height()));
    rect_ = RectOfSize(width, height);
  }
  return std::vector<ApplicationWindow>{{hwnd_, rect_}};
}

Result<std::unique_ptr<Service>> NewVideoProvider() {
  auto [width, height] = CurrentFrameSize(*GetInstanceCapture());
  if (width != 0 && height != 0) {
    log::Printf("✓ Video provider initialized with frame size: %lldx%lld", AsLL(width),
                AsLL(height));
  } else {
    log::Printf("⚠️  Shared memory not ready, using virtual screen size as fallback");
    std::tie(width, height) = VirtualScreenSize();
    log::Printf("✓ Video provider initialized with virtual screen: %lldx%lld", AsLL(width),
                AsLL(height));
  }
  return std::make_unique<XVideoProvider>(0, RectOfSize(width, height));
}

}  // namespace qv::capture
