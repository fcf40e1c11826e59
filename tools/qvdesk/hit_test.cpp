/*
 * Sorts a point by its distance from the frame's edges, testing corners before plain sides: in a
 * 1280x720 frame (1275, 3) gives kHitTopRight and (640, 20) gives kHitCaption.
 */
#include "qvdesk/hit_test.h"

namespace qv::desk {

int64_t HitTestCode(int64_t x, int64_t y, int64_t width, int64_t height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return kHitNowhere;
  bool left = x < kBorderBand;
  bool right = x >= width - kBorderBand;
  bool top = y < kBorderBand;
  bool bottom = y >= height - kBorderBand;
  if (top) return left ? kHitTopLeft : right ? kHitTopRight : kHitTop;
  if (bottom) return left ? kHitBottomLeft : right ? kHitBottomRight : kHitBottom;
  if (left) return kHitLeft;
  if (right) return kHitRight;
  return y < kBorderBand + kTitleBand ? kHitCaption : kHitClient;
}

}  // namespace qv::desk
