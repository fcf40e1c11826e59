#include "shmem/frame_shared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "common/log_capture.h"
#include "shmem/frame_ring_fixture.h"

namespace qv::shmem {
namespace {

class FrameReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ring = FrameSharedMemory::NewFrameSharedMemory(desk_.name(), 3840, 2160, 1);
    ASSERT_TRUE(ring) << ring.error().message();
    ring_ = *ring;
  }
  ~FrameReadTest() override { SetFrameSharedMemory(nullptr); }

  void PublishFrames(int64_t count) {
    for (int64_t n = 0; n < count; ++n) desk_.PublishFrame(n);
  }

  qv::testing::LogCapture log_;
  qv::testing::FrameRingFixture desk_{{.slots = 3, .width = 8, .height = 4}};
  std::shared_ptr<FrameSharedMemory> ring_;
};

struct ReadCase {
  int64_t published;      // WriteIndex
  int64_t read_index;     // ReadIndex in the control block before the read
  int64_t counter;        // the caller's counter before the read
  int64_t frame;          // the frame read, -1 for none
  int64_t counter_after;  // the caller's counter after the read
  int64_t read_index_after;
};

TEST_F(FrameReadTest, ReadsTheNextFrameOrSkipsToTheNewestWhenMoreThanFiveBehind) {
  const ReadCase cases[] = {
      {10, 0, 10, -1, 10, 0},  // nothing new: nothing changes
      {10, 0, 2, 9, 10, 9},    // 8 behind: jump to frame 9
      {10, 0, 4, 9, 10, 9},    // 6 behind: still a jump
      {10, 0, 5, 5, 6, 5},     // 5 behind: the next frame in order
      {10, 12, 2, 9, 10, 12},  // ReadIndex is never lowered
      {1, 0, 0, 0, 1, 0},
      {10, 0, std::numeric_limits<int64_t>::min(), 9, 10, 9},  // far behind without overflow
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "published " << c.published << ", counter " << c.counter);
    desk_.Create(desk_.shape());
    ASSERT_TRUE(ring_->Reopen());
    PublishFrames(c.published);
    desk_.control().ReadIndex = c.read_index;
    std::atomic<int64_t> counter{c.counter};

    auto frame = ring_->ReadRawFrame(counter);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(counter.load(), c.counter_after);
    EXPECT_EQ(int64_t{desk_.control().ReadIndex}, c.read_index_after);
    EXPECT_EQ(int64_t{desk_.control().FramesConsumed}, c.frame < 0 ? 0 : 1);
    if (c.frame < 0) {
      EXPECT_FALSE(frame->has_value());
      continue;
    }
    ASSERT_TRUE(frame->has_value());
    const RawFrame& raw = **frame;
    // A view of the slot's pixels inside the section, not a copy.
    uint64_t slot = uint64_t(c.frame) % 3;
    EXPECT_EQ(raw.Data.data() - raw.view->data(), int64_t(desk_.FrameOffset(slot)));
    EXPECT_EQ(raw.Data.size(), desk_.FrameBytes());
    EXPECT_EQ(raw.Width, 8);
    EXPECT_EQ(raw.Height, 4);
    EXPECT_EQ(raw.Stride, 32);
    EXPECT_EQ(raw.Sequence, c.frame);  // its number in the ring, also after a jump
  }
}

TEST_F(FrameReadTest, KeepsAtMost24NonEmptyRectanglesInHeaderOrder) {
  std::vector<DirtyRectInfo> rects;
  for (uint16_t i = 0; i < kMaxDirtyRects; ++i) {
    // Rectangle 3 has no width and rectangle 10 no height.
    rects.push_back({i, uint16_t(i + 1), uint16_t(i == 3 ? 0 : 2), uint16_t(i == 10 ? 0 : 5)});
  }
  desk_.PublishFrame(0, rects, 0xA5C3);
  desk_.slot(0).RectCount = 30;  // more than the header holds
  std::atomic<int64_t> counter{0};
  auto frame = ring_->ReadRawFrame(counter);
  ASSERT_TRUE(frame && frame->has_value());

  std::vector<DirtyRectInfo> expected;
  std::copy_if(rects.begin(), rects.end(), std::back_inserter(expected),
               [](const DirtyRectInfo& r) { return r.Width != 0 && r.Height != 0; });
  EXPECT_EQ((*frame)->DirtyRects, expected);
  EXPECT_EQ((*frame)->DirtyRects.size(), 22u);
  EXPECT_EQ((*frame)->DiffFlags, 0xA5C3);
}

struct BadSlotCase {
  const char* title;
  std::function<void(FrameSlotHeader&)> damage;
  std::string error;
};

TEST_F(FrameReadTest, BrokenSlotsFailAndTheCounterStaysForTheNextTry) {
  const uint64_t total = FrameRingBytes(3, 8, 4);
  const BadSlotCase cases[] = {
      {"magic in the other byte order", [](auto& h) { h.Magic = 0x54504143; },
       "invalid frame header magic: 0x54504143"},
      {"data past the end", [&](auto& h) { h.DataOffset = total - 100; },
       "frame data out of bounds"},
      {"offset wrapping 64 bits",
       [](auto& h) { h.DataOffset = std::numeric_limits<uint64_t>::max(); },
       "frame data out of bounds"},
      {"size larger than the section", [](auto& h) { h.DataSize = 0xFFFFFFFF; },
       "frame data out of bounds"},
      {"rows longer than the data", [](auto& h) { h.DataSize = 127; }, "frame data out of bounds"},
      {"stride reaching past the data", [](auto& h) { h.Stride = 64; }, "frame data out of bounds"},
      {"width wider than the stride allows", [](auto& h) { h.Width = 9; },
       "frame data out of bounds"},
      // A zero stride kept every row inside the data, while a copy of Width x Height pixels
      // was sized for gigabytes.
      {"rows overlapping at a stride of 0",
       [](auto& h) {
         h.Stride = 0;
         h.Height = 0xFFFFFFFF;
       },
       "frame data out of bounds"},
      {"rows overlapping at a stride below a row", [](auto& h) { h.Stride = 4; },
       "frame data out of bounds"},
      // A row-by-row copy walked through four billion rows of nothing for one frame.
      {"rows without pixels",
       [](auto& h) {
         h.Width = 0;
         h.Height = 0xFFFFFFFF;
       },
       "frame data out of bounds"},
      {"pixels without rows", [](auto& h) { h.Height = 0; }, "frame data out of bounds"},
  };
  for (const BadSlotCase& c : cases) {
    SCOPED_TRACE(c.title);
    desk_.PublishFrame(0);
    desk_.control().FramesConsumed = 0;
    c.damage(desk_.slot(0));
    std::atomic<int64_t> counter{0};
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto frame = ring_->ReadRawFrame(counter);
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().message(), c.error);
      EXPECT_EQ(counter.load(), 0);
      EXPECT_EQ(int64_t{desk_.control().FramesConsumed}, 0);
    }
    desk_.PublishFrame(0);  // repaired: the same frame is read now
    auto frame = ring_->ReadRawFrame(counter);
    ASSERT_TRUE(frame && frame->has_value());
    EXPECT_EQ(counter.load(), 1);
  }
}

TEST_F(FrameReadTest, ShortRowsInsideTheDataAreAccepted) {
  desk_.PublishFrame(0);
  desk_.slot(0).Height = 2;  // two rows of 32 bytes in 128 bytes of data
  desk_.slot(0).Stride = 40;
  std::atomic<int64_t> counter{0};
  auto frame = ring_->ReadRawFrame(counter);
  ASSERT_TRUE(frame && frame->has_value());
  EXPECT_EQ((*frame)->Stride, 40);
}

}  // namespace
}  // namespace qv::shmem
