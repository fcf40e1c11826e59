// The session's current encoder: a replacement takes the place of one in use only, and once
// released nothing brings an encoder back; the size stays what was last sent.
#include "rtc/current_encoder.h"

#include <gtest/gtest.h>

#include "rtc/fakes.h"

namespace qv::rtc {
namespace {

struct Made {
  std::shared_ptr<fakes::EncoderRecord> record = std::make_shared<fakes::EncoderRecord>();
  SharedEncoder encoder =
      ShareEncoder(std::make_unique<fakes::FakeEncoder>(encoders::Point{8, 8}, record));
};

TEST(CurrentEncoderTest, ReplacesOnlyAnEncoderInUse) {
  CurrentEncoder current;
  Made early;
  EXPECT_FALSE(current.Replace(early.encoder, {8, 8}));  // before Set
  EXPECT_NE(early.encoder, nullptr);                     // handed back
  EXPECT_EQ(current.Size(), (encoders::Point{0, 0}));

  Made first, second;
  current.Set(first.encoder, {8, 8});
  first.encoder.reset();
  SharedEncoder swapped = second.encoder;
  ASSERT_TRUE(current.Replace(swapped, {16, 12}));
  EXPECT_EQ(current.Get().encoder, second.encoder);
  EXPECT_EQ(current.Size(), (encoders::Point{16, 12}));
  swapped.reset();  // the old one, which closes with its last reference
  EXPECT_TRUE(first.record->closed);

  second.encoder.reset();
  current.Release().reset();
  EXPECT_TRUE(second.record->closed);
  Made late;
  EXPECT_FALSE(current.Replace(late.encoder, {32, 24}));
  EXPECT_EQ(current.Get().encoder, nullptr);
  EXPECT_EQ(current.Size(), (encoders::Point{16, 12}));
}

}  // namespace
}  // namespace qv::rtc
