// The video provider: tells which screens there are (one, the size of the desk's frames) and
// makes screen grabbers for them.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/application_window.h"
#include "capture/screen_grabber.h"
#include "common/error.h"

namespace qv::capture {

class Service {
 public:
  virtual ~Service() = default;

  [[nodiscard]] virtual Status AddHwnd(uintptr_t hwnd) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<ScreenGrabber>> CreateScreenGrabber(
      const ApplicationWindow& window, int fps) = 0;
  [[nodiscard]] virtual Result<std::vector<ApplicationWindow>> Screens() = 0;
};

class XVideoProvider final : public Service {
 public:
  XVideoProvider(uintptr_t hwnd, Rectangle rect) : hwnd_(hwnd), rect_(rect) {}

  // Accepted and ignored: the desk decides which window is captured.
  Status AddHwnd(uintptr_t hwnd) override;
  Result<std::unique_ptr<ScreenGrabber>> CreateScreenGrabber(const ApplicationWindow& window,
                                                             int fps) override;
  // One screen, its size refreshed from the frame ring whenever the ring's size changed.
  Result<std::vector<ApplicationWindow>> Screens() override;

 private:
  const uintptr_t hwnd_;
  std::mutex rectMu_;
  Rectangle rect_;  // guarded by rectMu_
};

// Never fails: without a frame ring the provider takes the virtual-screen size.
[[nodiscard]] Result<std::unique_ptr<Service>> NewVideoProvider();

}  // namespace qv::capture
