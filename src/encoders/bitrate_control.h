// Implemented by the encoders whose rate can follow the network while they run (x264): the
// connection lowers it while the browser reports loss. Other encoders, the hardware front among
// them, keep the rate they were made with.
#pragma once

#include <cstdint>

namespace qv::encoders {

class BitrateControl {
 public:
  virtual ~BitrateControl() = default;
  // The average bit rate from the next picture on; safe from any thread, never waits for an
  // encode in progress.
  virtual void SetBitrate(int64_t bitsPerSecond) = 0;
};

}  // namespace qv::encoders
