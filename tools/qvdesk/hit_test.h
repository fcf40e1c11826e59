// The hit-test code of the point under the pointer, in the codes the agent passes to the browser
// (those of Windows' WM_NCHITTEST): the synthetic window has an 8-pixel resize border on every
// side and a 30-pixel title band below the top border. Stateless.
#pragma once

#include <cstdint>

namespace qv::desk {

inline constexpr int64_t kBorderBand = 8;
inline constexpr int64_t kTitleBand = 30;

enum HitTest : int64_t {
  kHitNowhere = 0,
  kHitClient = 1,
  kHitCaption = 2,
  kHitLeft = 10,
  kHitRight = 11,
  kHitTop = 12,
  kHitTopLeft = 13,
  kHitTopRight = 14,
  kHitBottom = 15,
  kHitBottomLeft = 16,
  kHitBottomRight = 17,
};

// kHitNowhere outside the width x height frame.
int64_t HitTestCode(int64_t x, int64_t y, int64_t width, int64_t height);

}  // namespace qv::desk
