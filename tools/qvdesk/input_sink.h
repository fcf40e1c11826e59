// Where the input reader hands the agent's events when they drive a real application instead of
// the synthetic scene's echo. Called from the input reader's thread only.
#pragma once

#include "shmem/input_layout.h"

namespace qv::desk {

class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void Inject(const shmem::InputEvent& event) = 0;
  // After each look at the ring, with events or none: for what a sink leaves to tidy later.
  virtual void AfterPoll() {}
};

}  // namespace qv::desk
