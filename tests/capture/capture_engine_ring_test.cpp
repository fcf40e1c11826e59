// The capture engine over a frame ring that a test desk wrote into real shared memory.
#include "capture/capture_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/opened_ring.h"
#include "capture/scripted_frames.h"
#include "common/log_capture.h"

namespace qv::capture {
namespace {

// Source bytes that are never 0 and repeat neither every 5,120 nor every 5,376 bytes, so an
// image byte that is 0 was not copied and a row taken from the wrong offset shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The period of 251 leaves remainders 100 and 105 at strides 5,120 and 5,376, so row 1 starts
  // with 101 or 106 while row 0 starts with 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251 + 1);
  return bytes;
}

// The image is always packed at 5,120 bytes a row, whatever the stride of the source. Padded
// sources are copied row by row, packed ones as one block, and the two treat a short source
// differently.
TEST(CaptureEngineRingTest, CopiesFrameIntoPooledImageByStride) {
  constexpr int64_t kWidth = 1280, kHeight = 720, kRow = kWidth * 4;
  struct Case {
    const char* name;
    int64_t stride;
    size_t data_size;
    int64_t full_rows;  // rows copied whole, from offset y * stride
    size_t tail;        // bytes copied of the row after them
  };
  // In the third case the last row has 5,119 of its 5,120 bytes, and a padded row is copied whole
  // or not at all. In the fourth the packed block is simply cut off, so row 360 still gets the 100
  // bytes that exist.
  const Case cases[] = {
      {"packed rows in one move", 5120, 5120 * 720, 720, 0},
      {"padded rows skip the 256 extra bytes", 5376, 5376 * 720, 720, 0},
      {"padded: a row reaching past the data is left out", 5376, 5376 * 719 + 5119, 719, 0},
      {"packed: a short frame fills what it has", 5120, 5120 * 360 + 100, 360, 100},
  };
  // The ring must be open before the copy: without one the engine returns a null image.
  testing::OpenedRing opened;
  ASSERT_NE(opened.ring, nullptr);
  auto engine = GetInstanceCapture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> source = Pattern(c.data_size);
    auto image = engine->CaptureFromSharedMemoryWithData(
        testing::RawView(source, kWidth, kHeight, c.stride));
    ASSERT_TRUE(image.has_value());
    ASSERT_NE(*image, nullptr);
    const RgbaImage& img = **image;
    ASSERT_EQ(img.width, kWidth);
    ASSERT_EQ(img.height, kHeight);
    ASSERT_EQ(img.stride, kRow);
    for (int64_t y = 0; y < kHeight; ++y) {
      const uint8_t* row = img.pix.data() + y * kRow;
      const uint8_t* src = source.data() + y * c.stride;
      // For the short packed frame this gives 5,120 bytes for rows 0 to 359, 100 for row 360 and 0
      // for rows 361 to 719.
      size_t copied = y < c.full_rows ? kRow : y == c.full_rows ? c.tail : 0;
      ASSERT_TRUE(std::equal(row, row + copied, src)) << "row " << y;
      ASSERT_TRUE(std::all_of(row + copied, row + kRow, [](uint8_t b) { return b == 0; }))
          << "row " << y;
    }
  }
}

// The engine, the first ring and the recreated ring have three different sizes, so the result
// shows which one Reinit used.
TEST(CaptureEngineRingTest, ReinitTakesTheSizeOfTheRecreatedRing) {
  testing::OpenedRing opened({.width = 1280, .height = 720});
  ASSERT_NE(opened.ring, nullptr);
  auto engine = NewCaptureEngine(1920, 1080);
  // Nothing in the test reopens the reader after this, so Reinit itself has to pick up the new
  // ring.
  opened.desk.Create({.width = 1024, .height = 768});
  testing::LogCapture log;
  ASSERT_TRUE(engine->Reinit().has_value());
  EXPECT_EQ(engine->GetResolution(), (std::pair<int64_t, int64_t>{1024, 768}));
  EXPECT_TRUE(log.Contains(" [CAPTURE] Capture engine re-initialized: 1024x768\n")) << log.Text();
}

TEST(CaptureEngineRingTest, ReadsTheRingsFramesForTheCallersCounter) {
  testing::OpenedRing opened;
  ASSERT_NE(opened.ring, nullptr);
  const shmem::DirtyRectInfo rect{1, 2, 3, 4};
  opened.desk.PublishFrame(0, {&rect, 1}, 7);
  std::atomic<int64_t> read_idx{0};
  auto engine = GetInstanceCapture();
  auto raw = engine->CaptureRawFromSharedMemory(read_idx);
  // The outer result reports errors; the inner optional tells whether there was a new frame.
  ASSERT_TRUE(raw.has_value() && raw->has_value());
  EXPECT_EQ((*raw)->DiffFlags, 7);
  EXPECT_EQ((*raw)->DirtyRects, std::vector<shmem::DirtyRectInfo>{rect});
  EXPECT_EQ(read_idx, 1);
  // The counter now equals the number of published frames. That is a success with no frame, not an
  // error.
  auto none = engine->CaptureRawFromSharedMemory(read_idx);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace qv::capture
