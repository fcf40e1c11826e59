#include "rtc/internal/turn_signal.h"

#include <chrono>

namespace qv::rtc::internal {

void TurnSignal::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool TurnSignal::Stopped() const {
  std::lock_guard lock(mu_);
  return stop_;
}

void TurnSignal::FrameArrived() {
  {
    std::lock_guard lock(mu_);
    frameWaiting_ = true;
  }
  wake_.notify_all();
}

void TurnSignal::KeyFrameWanted() {
  {
    std::lock_guard lock(mu_);
    keyFrameWanted_ = true;
  }
  wake_.notify_all();
}

bool TurnSignal::WaitForTurn(const OutputPacer& pacer) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_) return false;
    const OutputPacer::Clock::time_point due = pacer.Due(frameWaiting_, keyFrameWanted_);
    if (OutputPacer::Clock::now() >= due) {
      // A frame or a request arriving from here on wakes the next turn.
      frameWaiting_ = false;
      keyFrameWanted_ = false;
      return true;
    }
    wake_.wait_until(lock, due);
  }
}

}  // namespace qv::rtc::internal
