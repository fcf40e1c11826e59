#include "qvdesk/scene.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "qvdesk/font.h"
#include "qvdesk/hit_test.h"
#include "qvdesk/stamp.h"

namespace qv::desk {
namespace {

constexpr Color kDesktop{24, 28, 36};
constexpr Color kGrid{44, 50, 64};
constexpr Color kBorder{96, 104, 128};
constexpr Color kTitle{36, 64, 120};
constexpr Color kText{236, 236, 236};
constexpr Color kPointerIdle{255, 255, 255};
constexpr Color kPointerPressed{230, 40, 40};
constexpr Color kOutline{0, 0, 0};
constexpr Color kField{10, 12, 18};
constexpr Color kTyped{255, 214, 90};
constexpr std::array<Color, 8> kBars = {{{235, 235, 235},
                                         {235, 235, 16},
                                         {16, 235, 235},
                                         {16, 235, 16},
                                         {235, 16, 235},
                                         {235, 16, 16},
                                         {16, 16, 235},
                                         {16, 16, 16}}};
constexpr int64_t kGridStep = 64;
constexpr int64_t kGap = 8;
constexpr int64_t kBarsScroll = 4;  // pixels per frame
constexpr int64_t kBoxSpeedX = 6;   // pixels per frame
constexpr int64_t kBoxSpeedY = 4;
constexpr int kClockScale = 4;
constexpr int kLineScale = 2;
constexpr int64_t kPointerWidth = 12;
constexpr int64_t kPointerHeight = 19;
// Each glyph is followed by one empty column, scaled like the glyph itself.
constexpr int64_t kAdvance = (kGlyphWidth + 1) * kLineScale;  // of one character in a line
constexpr int64_t kFieldPad = 3;
constexpr std::string_view kTypedLabel = "typed";
constexpr std::string_view kWheelLabel = "wheel";

// Runs 0, 1, ..., span, span - 1, ..., 0, 1, ... as position grows.
int64_t Bounce(uint64_t position, int64_t span) {
  // A box as large as its area, or larger, has no room to move and stays at the start.
  if (span <= 0) return 0;
  // One round trip takes 2 * span steps: with span 10, position 13 gives 7 on the way back.
  auto m = static_cast<int64_t>(position % static_cast<uint64_t>(2 * span));
  return m <= span ? m : 2 * span - m;
}

Color Hue(uint64_t frame) {
  // Two degrees per frame, so the colours repeat after 180 frames. Frame 45 gives h = 90, the
  // middle of sector 1, with rise 127 and fall 128: {128, 255, 0}.
  auto h = static_cast<int>(frame * 2 % 360);
  auto rise = static_cast<uint8_t>(h % 60 * 255 / 60);
  auto fall = static_cast<uint8_t>(255 - rise);
  switch (h / 60) {
    case 0:
      return {255, rise, 0};
    case 1:
      return {fall, 255, 0};
    case 2:
      return {0, 255, rise};
    case 3:
      return {0, fall, 255};
    case 4:
      return {rise, 0, 255};
    default:
      return {255, 0, fall};
  }
}

std::string ClockText(uint64_t micros) {
  auto seconds = static_cast<time_t>(micros / 1'000'000);
  tm local{};
  ::localtime_r(&seconds, &local);
  // The milliseconds come straight from micros: 1'234'567 gives 234.
  return Sprintf("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(micros / 1000 % 1000));
}

std::string TurnText(const Wheel& wheel, const char* positive, const char* negative) {
  const char* last = wheel.direction() > 0 ? positive : wheel.direction() < 0 ? negative : "";
  return Sprintf("%+lld%s", static_cast<long long>(wheel.notches()), last);
}

// The horizontal wheel's count joins the line once it has turned: a desk driven only by a
// vertical wheel shows what it always did.
std::string WheelText(const InputEcho& echo) {
  std::string text = TurnText(echo.wheel, "  last up", "  last down");
  if (echo.sideways.direction() != 0) {
    text += "  sideways " + TurnText(echo.sideways, "  last right", "  last left");
  }
  return text;
}

// Clips drawing at the right and bottom of area (text starts inside it).
Canvas ClippedTo(const Canvas& canvas, const Rect& area) {
  // Only the width and height shrink; the origin stays, so callers keep using frame coordinates.
  return {canvas.pixels, canvas.stride, std::clamp<int64_t>(area.right(), 0, canvas.width),
          std::clamp<int64_t>(area.bottom(), 0, canvas.height)};
}

// A left-leaning arrow: an outlined triangle with a short tail.
void DrawPointer(const Canvas& canvas, const Pointer& pointer) {
  Color fill = pointer.buttons != 0 ? kPointerPressed : kPointerIdle;
  for (int64_t row = 0; row < 14; ++row) {
    FillRect(canvas, {pointer.x, pointer.y + row, row + 1, 1}, kOutline);
    if (row >= 2 && row < 13) FillRect(canvas, {pointer.x + 1, pointer.y + row, row - 1, 1}, fill);
  }
  FillRect(canvas, {pointer.x + 4, pointer.y + 13, 4, kPointerHeight - 13}, kOutline);
  FillRect(canvas, {pointer.x + 5, pointer.y + 13, 2, kPointerHeight - 14}, fill);
}

}  // namespace

Scene::Scene(int64_t width, int64_t height, bool busy)
    : width_(width),
      height_(height),
      busy_(busy),
      background_(static_cast<size_t>(width * height * 4)) {
  // At 1280x720 the band is 120 high, which puts bars_ at {8, 592, 1264, 120}.
  int64_t band = std::max<int64_t>(16, height / 6);
  bars_ = {kBorderBand, height - kBorderBand - band, width - 2 * kBorderBand, band};
  int64_t info_top = kBorderBand + kTitleBand + 6;
  // Height of the clock line with its spacing plus the smaller line below; DrawInfo places its
  // text by the same sum.
  int64_t info_height = (kGlyphHeight + 2) * kClockScale + kGlyphHeight * kLineScale;
  info_ = {kStampWidth + kGap, info_top, width - kStampWidth - kGap - kBorderBand, info_height};
  int64_t line_height = int64_t{kGlyphHeight} * kLineScale;
  int64_t field_x = info_.x + (static_cast<int64_t>(kTypedLabel.size()) + 1) * kAdvance;
  // Room for kTypedChars characters and the cursor, less the empty column after the last one.
  int64_t field_width = (static_cast<int64_t>(kTypedChars) + 1) * kAdvance - kLineScale;
  typed_field_ = {field_x - kFieldPad, info_.bottom() + kGap,
                  std::clamp<int64_t>(info_.right() - field_x, 0, field_width) + 2 * kFieldPad,
                  line_height + 2 * kFieldPad};
  // Room for the cursor after the text.
  int64_t fits = (info_.right() - field_x + kLineScale) / kAdvance - 1;
  // In a narrow frame fewer characters fit, possibly none; DrawEcho then shows the newest ones.
  typed_visible_ = static_cast<size_t>(std::clamp<int64_t>(fits, 0, kTypedChars));
  int64_t wheel_x = info_.x + (static_cast<int64_t>(kWheelLabel.size()) + 1) * kAdvance;
  wheel_value_ = {wheel_x, typed_field_.bottom() + kGap,
                  std::max<int64_t>(0, info_.right() - wheel_x), line_height};
  int64_t area_top = std::max<int64_t>(kStampHeight, wheel_value_.bottom()) + kGap;
  box_area_ = {kBorderBand + kGap, area_top, width - 2 * (kBorderBand + kGap),
               bars_.y - kGap - area_top};
  // An eighth of the shorter side within 8..128: 90 at 1280x720, and 128 at 3840x2160, where an
  // eighth would be 270.
  box_side_ = std::clamp<int64_t>(std::min(width, height) / 8, 8, 128);
  // Must come last, because it draws from the rectangles set above.
  DrawBackground();
}

Rect Scene::BoxAt(uint64_t frame) const {
  int64_t x = box_area_.x + Bounce(frame * kBoxSpeedX, box_area_.width - box_side_);
  int64_t y = box_area_.y + Bounce(frame * kBoxSpeedY, box_area_.height - box_side_);
  return {x, y, box_side_, box_side_};
}

Rect Scene::PointerRect(const Pointer& pointer) {
  if (!pointer.known) return {};
  return {pointer.x, pointer.y, kPointerWidth, kPointerHeight};
}

void Scene::DrawBackground() {
  Canvas canvas = background();
  FillRect(canvas, canvas.bounds(), kDesktop);
  for (int64_t x = 0; x < width_; x += kGridStep) FillRect(canvas, {x, 0, 1, height_}, kGrid);
  for (int64_t y = 0; y < height_; y += kGridStep) FillRect(canvas, {0, y, width_, 1}, kGrid);
  FillRect(canvas, {0, 0, width_, kBorderBand}, kBorder);
  FillRect(canvas, {0, height_ - kBorderBand, width_, kBorderBand}, kBorder);
  FillRect(canvas, {0, 0, kBorderBand, height_}, kBorder);
  FillRect(canvas, {width_ - kBorderBand, 0, kBorderBand, height_}, kBorder);
  FillRect(canvas, {kBorderBand, kBorderBand, width_ - 2 * kBorderBand, kTitleBand}, kTitle);
  DrawText(canvas, kStampWidth + kGap, kBorderBand + (kTitleBand - kGlyphHeight * 2) / 2, 2,
           "qvdesk synthetic desk", kText);
  // Keeps the field and the labels from running into the right border when the frame is narrow.
  Canvas echo = ClippedTo(canvas, {0, 0, info_.right(), height_});
  FillRect(echo, typed_field_, kField);
  DrawText(echo, info_.x, typed_field_.y + kFieldPad, kLineScale, kTypedLabel, kText);
  DrawText(echo, info_.x, wheel_value_.y, kLineScale, kWheelLabel, kText);
}

void Scene::DrawBars(const Canvas& canvas, uint64_t frame) const {
  Rect band = Intersect(bars_, canvas.bounds());
  if (band.empty()) return;
  // At least 1, since it is a divisor below. Columns left over by the division start the colour
  // sequence again.
  int64_t bar_width = std::max<int64_t>(1, bars_.width / static_cast<int64_t>(kBars.size()));
  uint64_t offset = frame * kBarsScroll;
  for (int64_t x = band.x; x < band.right(); ++x) {
    // Adding the offset moves the pattern left. With bars 158 wide, the column 150 pixels into the
    // band shows bar 0 in frame 0 and bar 1 in frame 10, as (150 + 40) / 158 = 1.
    uint64_t bar = (static_cast<uint64_t>(x - bars_.x) + offset) / bar_width % kBars.size();
    FillRect(canvas, {x, band.y, 1, 1}, kBars[bar]);
  }
  // All rows are alike, so the colours are worked out for one row and copied to the rest. Each
  // one-row canvas starts at its own line, hence y = 0 in the rectangles.
  Canvas first_row{canvas.At(0, band.y), canvas.stride, canvas.width, 1};
  for (int64_t y = band.y + 1; y < band.bottom(); ++y) {
    Canvas row{canvas.At(0, y), canvas.stride, canvas.width, 1};
    CopyRect(row, first_row, {band.x, 0, band.width, 1});
  }
}

// xorshift64*, seeded by the frame: cheap enough for a whole 4K area at 60 fps, and no two
// frames alike, so that the encoder finds nothing to predict.
void Scene::DrawNoise(const Canvas& canvas, uint64_t frame) const {
  Rect area = Intersect(box_area_, canvas.bounds());
  // The + 1 matters for frame 0: a state of zero would stay zero through every shift and give no
  // noise.
  uint64_t state = (frame + 1) * 0x9E3779B97F4A7C15ULL;
  for (int64_t y = area.y; y < area.bottom(); ++y) {
    uint8_t* row = canvas.At(area.x, y);
    for (int64_t bytes = area.width * 4; bytes > 0; bytes -= 8, row += 8) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      uint64_t noise = state * 0x2545F4914F6CDD1DULL;
      // Eight bytes cover two pixels; with an odd width the last step writes only the remaining
      // four, so nothing lands beyond the area.
      std::memcpy(row, &noise, static_cast<size_t>(std::min<int64_t>(bytes, 8)));
    }
  }
}

void Scene::DrawInfo(const Canvas& canvas, const SceneInput& input) const {
  // Long text in a small frame is cut at the info area's edge and stays inside the rectangle
  // reported as changed.
  Canvas clipped{canvas.pixels, canvas.stride, std::min(canvas.width, info_.right()),
                 std::min(canvas.height, info_.bottom())};
  DrawText(clipped, info_.x, info_.y, kClockScale, ClockText(input.micros), kText);
  std::string line =
      Sprintf("frame %llu  %lldx%lld  %u fps", static_cast<unsigned long long>(input.frame),
              static_cast<long long>(width_), static_cast<long long>(height_), input.fps);
  DrawText(clipped, info_.x, info_.y + (kGlyphHeight + 2) * kClockScale, kLineScale, line, kText);
}

void Scene::DrawEcho(const Canvas& canvas, const InputEcho& echo) {
  std::string_view text = echo.typed.text();
  text.remove_prefix(text.size() - std::min(text.size(), typed_visible_));
  std::string typed(text);
  typed += '_';
  std::string wheel = WheelText(echo);
  typed_changed_ = typed != typed_shown_;
  wheel_changed_ = wheel != wheel_shown_;
  if (typed_changed_) typed_shown_ = std::move(typed);
  if (wheel_changed_) wheel_shown_ = std::move(wheel);
  DrawText(ClippedTo(canvas, typed_field_), typed_field_.x + kFieldPad, typed_field_.y + kFieldPad,
           kLineScale, typed_shown_, kTyped);
  DrawText(ClippedTo(canvas, wheel_value_), wheel_value_.x, wheel_value_.y, kLineScale,
           wheel_shown_, kTyped);
}

void Scene::Render(const Canvas& canvas, const SceneInput& input, DirtyRects& dirty) {
  assert(canvas.width == width_ && canvas.height == height_);
  // The whole canvas is restored first, so the result does not depend on what the slot held
  // before.
  CopyRect(canvas, background(), canvas.bounds());
  DrawBars(canvas, input.frame);
  // Noise covers the entire box area, so it has to go under the box.
  if (busy_) DrawNoise(canvas, input.frame);
  FillRect(canvas, BoxAt(input.frame), Hue(input.frame));
  DrawInfo(canvas, input);
  DrawEcho(canvas, input.echo);
  if (input.pointer.known) DrawPointer(canvas, input.pointer);
  // Last, so that nothing (not even the pointer) can make the stamp unreadable.
  EncodeStamp(canvas.pixels, canvas.stride, canvas.width, canvas.height,
              {input.frame, input.micros});
  AddChanges(input, dirty);
}

void Scene::AddChanges(const SceneInput& input, DirtyRects& dirty) {
  Rect box = BoxAt(input.frame);
  Rect pointer = PointerRect(input.pointer);
  if (first_) {
    // There is no earlier frame to compare with, so everything counts as changed.
    dirty.AddFrame();
  } else {
    // The stamp, info and bars areas are added every time. The box counts twice: where it was,
    // since the background shows there again, and where it is now.
    for (const Rect& r : {Rect{0, 0, kStampWidth, kStampHeight}, info_, bars_, last_box_, box,
                          last_pointer_, pointer}) {
      dirty.Add(r);
    }
    // The noise replaces every pixel of this area, far beyond the two box positions.
    if (busy_) dirty.Add(box_area_);
    if (typed_changed_) dirty.Add(typed_field_);
    if (wheel_changed_) dirty.Add(wheel_value_);
  }
  first_ = false;
  // Stored only after the old values have been added above; the next frame needs these to report
  // what it uncovers.
  last_box_ = box;
  last_pointer_ = pointer;
}

}  // namespace qv::desk
