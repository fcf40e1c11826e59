// The synthetic picture a viewer can judge: a framed "window" with a title band, scrolling colour
// bars, a bouncing box, a clock with the frame counter, the text typed and the wheel's turn, the
// pointer (red while a button is down) and the frame stamp (stamp.h) in the top-left corner.
// A busy scene fills the box's area with noise that changes every frame, as a video playing in
// the remote application would: the worst case for the encoder, which then uses its whole rate.
// Motion and noise follow the frame counter, so a frame is fully determined by its SceneInput.
// Not thread-safe; one scene per frame writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
  InputEcho echo;
};

class Scene {
 public:
  Scene(int64_t width, int64_t height, bool busy = false);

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
  void DrawNoise(const Canvas& canvas, uint64_t frame) const;
  void DrawInfo(const Canvas& canvas, const SceneInput& input) const;
  void DrawEcho(const Canvas& canvas, const InputEcho& echo);
  void AddChanges(const SceneInput& input, DirtyRects& dirty);

  int64_t width_;
  int64_t height_;
  bool busy_;
  Rect bars_;
  Rect info_;
  // Where the typed text and the wheel's count are drawn, right of their labels; the labels and
  // the field's box are in the background.
  Rect typed_field_;
  Rect wheel_value_;
  size_t typed_visible_ = 0;  // how many of the newest typed characters fit in the field
  Rect box_area_;
  int64_t box_side_;
  std::vector<uint8_t> background_;
  bool first_ = true;
  Rect last_box_;
  Rect last_pointer_;
  // What the echo lines showed in the previous frame: they change only with input.
  std::string typed_shown_;
  std::string wheel_shown_;
  bool typed_changed_ = false;
  bool wheel_changed_ = false;
};

}  // namespace qv::desk
