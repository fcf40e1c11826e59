#include "qvdesk/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "qvdesk/stamp.h"

namespace qv::desk {
namespace {

constexpr int64_t kWidth = 640;
constexpr int64_t kHeight = 360;

// Each step changes only what the keyboard or a wheel did: frame and time stay put, so every
// pixel that changes belongs to the echo, and must lie inside a reported rectangle.
TEST(SceneTest, TypedTextAndWheelChangeTheFrameInsideReportedRectangles) {
  struct Step {
    const char* name;
    std::function<void(InputEcho&)> change;
  };
  auto type = [](std::vector<uint64_t> codes) {
    return [codes](InputEcho& echo) {
      for (uint64_t code : codes) echo.typed.Key(code, true);
    };
  };
  const Step steps[] = {
      {"first letter", type({65})},
      {"second letter", type({66})},
      // Past the field's visible width every character moves one place left.
      {"beyond what the field shows",
       type({67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
             87, 88, 89, 90, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 32, 65, 66, 67, 68})},
      {"backspace", type({8})},
      {"enter", type({13})},
      {"wheel up", [](InputEcho& echo) { echo.wheel.Turn(120); }},
      {"wheel down to minus", [](InputEcho& echo) { echo.wheel.Turn(-360); }},
      {"horizontal wheel right", [](InputEcho& echo) { echo.sideways.Turn(120); }},
      {"horizontal wheel left to minus", [](InputEcho& echo) { echo.sideways.Turn(-240); }},
  };

  Scene scene(kWidth, kHeight);
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4));
  Canvas canvas{pixels.data(), kWidth * 4, kWidth, kHeight};
  SceneInput input{7, 1'700'000'000'000'000, 30, {}, {}};
  DirtyRects first(canvas.bounds());
  scene.Render(canvas, input, first);

  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<uint8_t> before = pixels;
    step.change(input.echo);
    DirtyRects dirty(canvas.bounds());
    scene.Render(canvas, input, dirty);
    auto covered = [&](int64_t x, int64_t y) {
      for (const Rect& r : dirty.rects()) {
        if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom()) return true;
      }
      return false;
    };
    int64_t changed = 0;
    for (int64_t y = 0; y < kHeight; ++y) {
      for (int64_t x = 0; x < kWidth; ++x) {
        size_t at = static_cast<size_t>((y * kWidth + x) * 4);
        if (std::memcmp(&before[at], &pixels[at], 4) == 0) continue;
        ++changed;
        ASSERT_TRUE(covered(x, y)) << "changed pixel outside the rectangles at " << x << "," << y;
      }
    }
    EXPECT_GT(changed, 0) << "the change is not shown";
  }
}

// Down to the smallest frame the desk makes, nothing is drawn past the frame's right edge or
// last row: the picture sits in a larger buffer whose margins must stay as they were.
TEST(SceneTest, DrawsNothingOutsideTheFrameAtAnySize) {
  constexpr uint8_t kGuard = 0xAB;
  constexpr int64_t kMargin = 64;  // bytes after each row
  for (auto [width, height, busy] : {std::tuple<int64_t, int64_t, bool>{64, 64, false},
                                     {300, 200, false},
                                     {330, 240, false},
                                     {1920, 1080, false},
                                     {64, 64, true},
                                     {330, 240, true},
                                     {1920, 1080, true}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height << (busy ? " busy" : ""));
    int64_t stride = width * 4 + kMargin;
    std::vector<uint8_t> buffer(static_cast<size_t>(stride * (height + 1)), kGuard);
    Scene scene(width, height, busy);
    SceneInput input{1, 1'700'000'000'000'000, 30, {width - 4, height - 4, true, 0}, {}};
    for (int i = 0; i < 50; ++i) input.echo.typed.Key('W', true);
    input.echo.wheel.Turn(-120 * 1'000'000);
    input.echo.sideways.Turn(-120 * 1'000'000);
    DirtyRects dirty({0, 0, width, height});
    scene.Render({buffer.data(), stride, width, height}, input, dirty);
    int64_t touched = 0;
    for (int64_t y = 0; y <= height; ++y) {
      for (int64_t at = y == height ? 0 : width * 4; at < stride; ++at) {
        touched += buffer[static_cast<size_t>(y * stride + at)] != kGuard;
      }
    }
    EXPECT_EQ(touched, 0);
  }
}

// The busy scene's noise is new in every frame, covers much of the picture, lies inside the
// reported rectangles, and leaves the stamp readable for the latency readers.
TEST(SceneTest, BusySceneChangesMostPixelsInsideReportedRectanglesAndKeepsTheStamp) {
  Scene scene(kWidth, kHeight, true);
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4));
  Canvas canvas{pixels.data(), kWidth * 4, kWidth, kHeight};
  DirtyRects first(canvas.bounds());
  scene.Render(canvas, {1, 1'700'000'000'000'000, 30, {}, {}}, first);
  std::vector<uint8_t> before = pixels;
  DirtyRects dirty(canvas.bounds());
  scene.Render(canvas, {2, 1'700'000'000'033'333, 30, {}, {}}, dirty);

  int64_t changed = 0;
  for (int64_t y = 0; y < kHeight; ++y) {
    for (int64_t x = 0; x < kWidth; ++x) {
      size_t at = static_cast<size_t>((y * kWidth + x) * 4);
      if (std::memcmp(&before[at], &pixels[at], 4) == 0) continue;
      ++changed;
      bool covered = false;
      for (const Rect& r : dirty.rects()) {
        covered = covered || (x >= r.x && x < r.right() && y >= r.y && y < r.bottom());
      }
      ASSERT_TRUE(covered) << "changed pixel outside the rectangles at " << x << "," << y;
    }
  }
  EXPECT_GT(changed, kWidth * kHeight / 4);
  std::optional<Stamp> stamp = DecodeStamp(pixels.data(), kWidth * 4, kWidth, kHeight);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->frame, 2u);
}

}  // namespace
}  // namespace qv::desk
