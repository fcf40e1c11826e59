// What an encoder offers for a screen that has gone still: the pictures of a moving screen are
// sent at the rate the link takes, which blurs fine detail such as text; once nothing changes,
// one more picture of the same frame can spend the bits to make it sharp.
#pragma once

namespace qv::encoders {

class StillRefinement {
 public:
  virtual ~StillRefinement() = default;
  // The next picture encoded is of a frame that stays on screen: encode it at high quality.
  virtual void RefineNextFrame() = 0;
};

}  // namespace qv::encoders
