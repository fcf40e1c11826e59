#include "qvdesk/frame_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/thread_state.h"
#include "qvdesk/desk.h"
#include "qvdesk/stamp.h"
#include "sections.h"
#include "shmem/change_wait.h"
#include "shmem/frame_layout.h"
#include "shmem/frame_shared.h"

namespace qv::desk {
namespace {

using shmem::FrameOutputControl;
using shmem::FrameSlotHeader;
using testing::MapExisting;
using testing::ReadAt;
using testing::WriteAt;

// Base for the time in the stamps; the tests add a small offset per frame, so each expected stamp
// is distinct.
constexpr uint64_t kMicros = 1'700'000'000'000'000;

// A ring of three slots of 320 by 240 at 30 frames a second, with the writer and the test's view
// of it open.
class FrameWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto writer = FrameWriter::Create({name_, 3, 320, 240, 30}, state_);
    ASSERT_TRUE(writer) << writer.error().message();
    writer_ = std::move(*writer);
    view_ = MapExisting(name_);
    ASSERT_TRUE(view_);
  }

  FrameOutputControl Control() const { return ReadAt<FrameOutputControl>(view_, 0); }
  FrameSlotHeader Header(int64_t slot) const {
    // Slot headers are found by slot number, so callers reduce the frame number modulo the three
    // slots first.
    return ReadAt<FrameSlotHeader>(view_, shmem::SlotHeaderOffset(static_cast<uint64_t>(slot)));
  }
  // Goes through the test's own view, so the writer has to notice the change in shared memory by
  // itself.
  void SetAgentField(size_t offset, uint32_t value) { WriteAt(view_, offset, value); }
  // Returns a copy, which stays as it is when the slot is written again.
  std::vector<uint8_t> Pixels(const FrameSlotHeader& header) const {
    const uint8_t* data = view_.data() + header.DataOffset;
    return {data, data + header.DataSize};
  }

  const std::string name_ = SectionNamesFor(testing::UniqueSessionId()).capture;
  // The writer works on this object, and later pointer changes reach it that way. It is declared
  // first, so it is destroyed after the writer.
  DeskState state_;
  std::unique_ptr<FrameWriter> writer_;
  shmem::Mapping view_;  // the test's own view, as the agent maps the section
};

TEST_F(FrameWriterTest, PublishesFramesIntoAValidRing) {
  FrameOutputControl control = Control();
  EXPECT_EQ(control.Magic, shmem::kFrameMagic);
  EXPECT_EQ(control.BufferSize, 3);
  EXPECT_EQ(control.FrameWidth, 320u);
  EXPECT_EQ(control.FrameHeight, 240u);
  EXPECT_EQ(control.TargetFPS, 30u);
  EXPECT_EQ(control.WriteIndex, 0);
  EXPECT_EQ(view_.size(), shmem::FrameRingBytes(3, 320, 240));

  std::vector<uint64_t> offsets;
  // Five frames go round the three slots: frames 3 and 4 land in slots 0 and 1 again.
  for (int64_t n = 0; n < 5; ++n) {
    writer_->WriteFrame(kMicros + n);
    EXPECT_EQ(Control().WriteIndex, n + 1);
    EXPECT_EQ(Control().FramesProduced, n + 1);
    FrameSlotHeader header = Header(n % 3);
    EXPECT_EQ(header.Magic, shmem::kFrameMagic);
    EXPECT_EQ(header.Width, 320u);
    EXPECT_EQ(header.Height, 240u);
    EXPECT_EQ(header.Stride, 320u * 4);
    EXPECT_EQ(header.DataSize, 320u * 240 * 4);
    // The offset of a slot 3 that does not exist is where the three headers end; pixels may not
    // start before it.
    EXPECT_GE(header.DataOffset, shmem::SlotHeaderOffset(3));
    EXPECT_LE(header.DataOffset + header.DataSize, view_.size());
    EXPECT_EQ(header.RectCount, 0);  // not asked for
    EXPECT_EQ(header.DiffFlags, 0);
    std::vector<uint8_t> pixels = Pixels(header);
    EXPECT_EQ(DecodeStamp(pixels.data(), header.Stride, 320, 240),
              (Stamp{static_cast<uint64_t>(n), kMicros + n}));
    if (n < 3) offsets.push_back(header.DataOffset);
  }
  // The slots must not share one pixel area, or writing a frame would overwrite another that is
  // still being read.
  EXPECT_NE(offsets[0], offsets[1]);
  EXPECT_NE(offsets[1], offsets[2]);
}

// The agent's own reader accepts the ring and hands out the newest stamped frame.
TEST_F(FrameWriterTest, AgentReaderReadsTheNewestFrame) {
  // Leaves WriteIndex at 4 with frame 3 the newest, back in slot 0.
  for (int n = 0; n < 4; ++n) writer_->WriteFrame(kMicros + n);
  auto ring = shmem::FrameSharedMemory::NewFrameSharedMemory(name_, 3840, 2160, 1);
  ASSERT_TRUE(ring) << ring.error().message();
  // With the write index at 4, a read index of 3 leaves exactly one frame unread.
  std::atomic<int64_t> read_index{3};
  auto frame = (*ring)->ReadRawFrame(read_index);
  ASSERT_TRUE(frame) << frame.error().message();
  // Success and a frame are two separate things: the call can succeed with nothing to hand out.
  ASSERT_TRUE(frame->has_value());
  const shmem::RawFrame& raw = **frame;
  EXPECT_EQ(raw.Width, 320);
  EXPECT_EQ(raw.Height, 240);
  EXPECT_EQ(DecodeStamp(raw.Data.data(), raw.Stride, raw.Width, raw.Height),
            (Stamp{3, kMicros + 3}));
  (void)(*ring)->Close();
}

// The agent sleeps on the ring's wake word between frames; each publication must wake it.
TEST_F(FrameWriterTest, PublishingWakesAReaderSleepingOnTheWakeWord) {
  const uint8_t* word = view_.data() + shmem::kFrameWakeWordOffset;
  EXPECT_TRUE(qv::testing::WaitEndsAfter(
      [&] { shmem::WaitForChange(word, 0, std::chrono::hours(1)); },
      [&] { writer_->WriteFrame(kMicros); }, [&] { shmem::WakeWaiters(word); }));
  EXPECT_EQ(Control().WriteIndex, 1);
}

// Every pixel that differs from the previous frame lies inside a reported rectangle.
TEST_F(FrameWriterTest, ChangedRectanglesCoverEveryChange) {
  // Rectangles are worked out only on request; without this the count stays 0.
  SetAgentField(offsetof(FrameOutputControl, CalcDiffRect), 1);
  state_.SetPointer({100, 150, true, 0});
  writer_->WriteFrame(kMicros);
  EXPECT_EQ(Header(0).RectCount, 1);  // the first frame: all of it
  for (int64_t n = 1; n < 6; ++n) {
    SCOPED_TRACE(n);
    // Copied before the next write. With three slots the previous frame is in another slot than
    // the new one, so both are complete.
    std::vector<uint8_t> before = Pixels(Header((n - 1) % 3));
    // Moves the pointer by 7 and -5 and flips its last value between 0 and 2, so that there is
    // something to redraw in each frame.
    state_.SetPointer({100 + 7 * n, 150 - 5 * n, true, n % 2 == 0 ? 0u : 2u});
    writer_->WriteFrame(kMicros + 40'000 * static_cast<uint64_t>(n));
    FrameSlotHeader header = Header(n % 3);
    ASSERT_GE(header.RectCount, 1);
    ASSERT_LE(header.RectCount, shmem::kMaxDirtyRects);
    std::vector<uint8_t> after = Pixels(header);
    auto covered = [&](int64_t x, int64_t y) {
      for (int i = 0; i < header.RectCount; ++i) {
        shmem::DirtyRectInfo r;
        // Copying the bytes avoids relying on the alignment of Rects inside the header.
        std::memcpy(&r,
                    reinterpret_cast<const uint8_t*>(&header) + offsetof(FrameSlotHeader, Rects) +
                        i * sizeof r,
                    sizeof r);
        // The right and bottom edges are exclusive: X 10 with width 5 covers 10 to 14.
        if (x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height) return true;
      }
      return false;
    };
    int64_t changed = 0;
    for (int64_t y = 0; y < 240; ++y) {
      for (int64_t x = 0; x < 320; ++x) {
        // Rows have no padding, so pixel (2, 1) starts at byte (320 + 2) * 4 = 1,288.
        size_t at = static_cast<size_t>((y * 320 + x) * 4);
        if (std::memcmp(&before[at], &after[at], 4) == 0) continue;
        ++changed;
        ASSERT_TRUE(covered(x, y)) << "changed pixel outside the rectangles at " << x << "," << y;
      }
    }
    // Without any change the check above would pass while testing nothing.
    EXPECT_GT(changed, 0);
  }
}

// 0 gives 30, the rate the writer was created with, and 1000 is cut to 240. The field is read
// again on each call, so the agent can change it at any time.
TEST_F(FrameWriterTest, FollowsTheAgentsTargetFps) {
  struct Case {
    uint32_t target;
    uint32_t expected;
  };
  for (Case c : {Case{15, 15}, Case{60, 60}, Case{0, 30}, Case{1000, 240}}) {
    SetAgentField(offsetof(FrameOutputControl, TargetFPS), c.target);
    EXPECT_EQ(writer_->FrameRate(), c.expected) << c.target;
  }
}

// Each side is bounded on its own, with no regard for the aspect ratio: at least 64, at most 3840
// by 2160, and odd values go down to even, so 641 by 479 becomes 640 by 478.
TEST(BoundFrameSizeTest, KeepsSizesCreatableAndEven) {
  struct Case {
    int64_t width, height, want_width, want_height;
  };
  const Case cases[] = {
      {1024, 768, 1024, 768},   {641, 479, 640, 478}, {10, 0, 64, 64},
      {5000, 5000, 3840, 2160}, {-4, 100, 64, 100},   {65, 65, 64, 64},
  };
  for (const Case& c : cases) {
    FrameSize size = BoundFrameSize(c.width, c.height);
    EXPECT_EQ(size.width, c.want_width) << c.width;
    EXPECT_EQ(size.height, c.want_height) << c.height;
  }
}

// A still desk writes one picture into each ring it makes, and nothing after it.
TEST(FrameWriterStillTest, WritesOnePicturePerRing) {
  const std::string name = SectionNamesFor(testing::UniqueSessionId()).capture;
  DeskState state;
  auto writer = FrameWriter::Create({name, 3, 320, 240, 30, /*still=*/true}, state);
  ASSERT_TRUE(writer) << writer.error().message();
  for (uint64_t i = 0; i < 3; ++i) (*writer)->WriteFrame(kMicros + i);
  // Three calls but one frame. The name is mapped anew for each look, as the resize below puts
  // another section under it.
  EXPECT_EQ(ReadAt<FrameOutputControl>(MapExisting(name), 0).WriteIndex, 1);
  // The new ring gets its one picture from Resize itself, so the WriteFrame after it adds nothing.
  ASSERT_TRUE((*writer)->Resize(640, 480, kMicros + 3));
  (*writer)->WriteFrame(kMicros + 4);
  EXPECT_EQ(ReadAt<FrameOutputControl>(MapExisting(name), 0).WriteIndex, 1);
}

TEST_F(FrameWriterTest, ResizeRecreatesTheRingUnderTheSameName) {
  SetAgentField(offsetof(FrameOutputControl, TargetFPS), 20);
  SetAgentField(offsetof(FrameOutputControl, CalcDiffRect), 1);
  // These two frames use up numbers 0 and 1, so the first frame of the new ring must be stamped 2.
  writer_->WriteFrame(kMicros);
  writer_->WriteFrame(kMicros + 1);

  ASSERT_TRUE(writer_->Resize(641, 10'000, kMicros + 2));
  // The fixture's view_ still shows the old section; only a new mapping reaches the new one.
  shmem::Mapping resized = MapExisting(name_);
  ASSERT_TRUE(resized);
  auto control = ReadAt<FrameOutputControl>(resized, 0);
  EXPECT_EQ(control.Magic, shmem::kFrameMagic);
  EXPECT_EQ(control.FrameWidth, 640u);
  EXPECT_EQ(control.FrameHeight, 2160u);
  EXPECT_EQ(resized.size(), shmem::FrameRingBytes(3, 640, 2160));
  EXPECT_EQ(control.WriteIndex, 1);  // a first frame is already there
  // The settings the agent wrote into the old ring must survive, since the agent does not write
  // them again.
  EXPECT_EQ(control.TargetFPS, 20u);
  EXPECT_EQ(control.CalcDiffRect, 1u);
  auto header = ReadAt<FrameSlotHeader>(resized, shmem::SlotHeaderOffset(0));
  EXPECT_EQ(header.Width, 640u);
  EXPECT_EQ(header.RectCount, 1);  // the whole new frame
  // The desk-wide counter carries on across the resize.
  EXPECT_EQ(DecodeStamp(resized.data() + header.DataOffset, header.Stride, 640, 2160),
            (Stamp{2, kMicros + 2}));
  // The shared state gets the size really used, not the 641 by 10,000 that was asked for.
  EXPECT_EQ(state_.frame_size().width, 640);
  EXPECT_EQ(state_.frame_size().height, 2160);
}

}  // namespace
}  // namespace qv::desk
