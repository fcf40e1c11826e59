// The hand-over rules step by step, including what a failed encode leaves parked.
#include "rtc/internal/frame_handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc/fakes.h"

namespace qv::rtc::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FrameHandoverTest : public ::testing::Test {
 protected:
  const RgbaImage* Offer() {
    auto image = std::make_unique<RgbaImage>(2, 2);
    const RgbaImage* address = image.get();
    handover_.OfferRgba(std::move(image));
    return address;
  }

  fakes::FakeGrabber grabber_{2, 2};
  FrameHandover handover_{grabber_};
};

TEST_F(FrameHandoverTest, NothingToTakeBeforeTheFirstFrame) {
  EXPECT_FALSE(handover_.Take());
  EXPECT_EQ(handover_.received(), 0);
}

TEST_F(FrameHandoverTest, AFrameParkedDuringAFailedEncodeWaitsForTheNextSuccess) {
  const RgbaImage* a = Offer();
  ASSERT_EQ(handover_.Take()->rgba, a);
  const RgbaImage* b = Offer();  // a is in use: parked
  EXPECT_THAT(grabber_.Returned(), IsEmpty());
  // a's encode failed: nothing is done. The next tick takes b.
  ASSERT_EQ(handover_.Take()->rgba, b);
  const RgbaImage* c = Offer();  // b is in use now: parked; a, no longer in use, goes back
  EXPECT_THAT(grabber_.Returned(), ElementsAre(a));
  handover_.Done();
  EXPECT_THAT(grabber_.Returned(), ElementsAre(a, b));
  handover_.GiveBackAll();
  EXPECT_THAT(grabber_.Returned(), ElementsAre(a, b, c));
  EXPECT_EQ(handover_.received(), 3);
}

TEST_F(FrameHandoverTest, ARawFrameIsTakenInsteadButTheRgbaFrameStaysLent) {
  const RgbaImage* a = Offer();
  shmem::RawFrame raw;
  raw.Width = 7;
  handover_.OfferRaw(raw);
  std::optional<FrameTake> take = handover_.Take();
  ASSERT_TRUE(take);
  EXPECT_TRUE(take->isRaw);
  EXPECT_EQ(take->raw->Width, 7);
  EXPECT_TRUE(handover_.isRaw());
  handover_.Done();
  EXPECT_THAT(grabber_.Returned(), IsEmpty());
  handover_.GiveBackAll();
  EXPECT_THAT(grabber_.Returned(), ElementsAre(a));
}

using Rects = std::vector<shmem::DirtyRectInfo>;

shmem::RawFrame RawWith(Rects rects) {
  shmem::RawFrame raw;
  raw.DirtyRects = std::move(rects);
  return raw;
}

// A frame superseded before it was taken passes its rectangles on; an empty list means the
// changes are unknown, and stays so once merged.
TEST_F(FrameHandoverTest, FramesNeverTakenHandTheirRectanglesOn) {
  const shmem::DirtyRectInfo r1{1, 1, 2, 2}, r2{5, 5, 1, 1};
  struct Case {
    Rects first, second;
    bool takeFirst;
    Rects expected;
  };
  const Case cases[] = {
      {{r1}, {r2}, false, {r1, r2}},
      {{r1}, {r2}, true, {r2}},
      {{r1}, {}, false, {}},
      {{}, {r2}, false, {}},
      {Rects(shmem::kMaxMergedRects, r1), {r2}, false, {}},
  };
  for (const Case& c : cases) {
    for (bool raw : {true, false}) {
      SCOPED_TRACE(raw);
      FrameHandover fresh{grabber_};
      auto offer = [&](const Rects& rects) {
        if (raw) {
          fresh.OfferRaw(RawWith(rects));
        } else {
          fresh.OfferRgba(std::make_unique<RgbaImage>(2, 2), rects);
        }
      };
      offer(c.first);
      if (c.takeFirst) fresh.Take();
      offer(c.second);
      std::optional<FrameTake> take = fresh.Take();
      ASSERT_TRUE(take);
      EXPECT_EQ(raw ? take->raw->DirtyRects : take->rgbaRects, c.expected);
      fresh.GiveBackAll();
    }
  }
}

}  // namespace
}  // namespace qv::rtc::internal
