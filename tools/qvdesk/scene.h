// The synthetic picture a viewer can judge: a framed "window" with a title band, scrolling colour
// bars, a bouncing box, a clock with the frame counter, the pointer (red while a button is down)
// and the frame stamp (stamp.h) in the top-left corner. Motion follows the frame counter, so a
// frame is fully determined by its SceneInput.
// Not thread-safe; one scene per frame writer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qvdesk/canvas.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/dirty_rects.h"

namespace qv::desk {

struct SceneInput {
  uint64_t frame = 0;   // desk-wide frame counter, also stamped
  uint64_t micros = 0;  // capture time, stamped and shown as a clock
  uint32_t fps = 0;
  Pointer pointer;
};

class Scene {
 public:
  Scene(int64_t width, int64_t height);

  // Draws a whole frame into canvas (the scene's size) and adds to dirty the areas that differ
  // from the previous frame drawn (the whole frame the first time).
  void Render(const Canvas& canvas, const SceneInput& input, DirtyRects& dirty);

  // Where the moving box is in a given frame.
  Rect BoxAt(uint64_t frame) const;
  static Rect PointerRect(const Pointer& pointer);

 private:
  Canvas background() { return {background_.data(), width_ * 4, width_, height_}; }
  void DrawBackground();
  void DrawBars(const Canvas& canvas, uint64_t frame) const;
  void DrawInfo(const Canvas& canvas, const SceneInput& input) const;
  void AddChanges(const SceneInput& input, DirtyRects& dirty);

  int64_t width_;
  int64_t height_;
  Rect bars_;
  Rect info_;
  Rect box_area_;
  int64_t box_side_;
  std::vector<uint8_t> background_;
  bool first_ = true;
  Rect last_box_;
  Rect last_pointer_;
};

}  // namespace qv::desk
