// TurnSignal: what wakes a video streamer's output thread for its next turn: a frame that
// arrived, a key frame asked for, the pacer's time (output_pacer.h), or the stop. Each arrival
// and request counts for the next turn that begins after it.
//
// Thread-safety: every operation is safe from any thread; WaitForTurn belongs to the output
// thread. Its lock is a leaf lock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "rtc/internal/output_pacer.h"

namespace qv::rtc::internal {

class TurnSignal {
 public:
  // One-shot: WaitForTurn returns false from here on.
  void Stop();
  bool Stopped() const;
  void FrameArrived();
  void KeyFrameWanted();
  // Waits until the pacer makes the turn due; false once stopped.
  bool WaitForTurn(const OutputPacer& pacer);

 private:
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;            // guarded by mu_
  bool frameWaiting_ = false;    // guarded by mu_; a frame arrived since the last turn began
  bool keyFrameWanted_ = false;  // guarded by mu_; asked for since the last turn began
};

}  // namespace qv::rtc::internal
