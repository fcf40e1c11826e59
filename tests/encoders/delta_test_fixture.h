// The delta encoder's test fixture: an encoder under test and a decoder that paints its
// payloads, as a browser would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "delta_decoder.h"
#include "encoders/delta_encoder.h"
#include "jpeg_test_util.h"

namespace qv::encoders {

// The mean colour error of JPEG on smooth pictures and flat fills stays below this; a wrong or
// misplaced picture is far above it.
inline constexpr double kJpegTolerance = 3.0;

struct Rect {
  uint32_t x, y, w, h;
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline std::vector<Rect> RectsOf(const testutil::DeltaPayload& payload) {
  std::vector<Rect> rects;
  for (const testutil::RectRecord& r : payload.rects) rects.push_back({r.x, r.y, r.w, r.h});
  return rects;
}

class DeltaEncoderTest : public ::testing::Test {
 protected:
  void Make(Point size, EncoderConfig* config = nullptr) {
    auto made = newDeltaEncoder(size, 30, config);
    ASSERT_TRUE(made.has_value());
    encoder_ = std::move(*made);
  }

  // Encodes (raw when asked), checks the payload's format and paints it into the decoder.
  testutil::DeltaPayload Send(const RgbaImage& frame, bool raw = false,
                              std::vector<shmem::DirtyRectInfo> rects = {}) {
    Result<Payload> payload = raw ? encoder_->EncodeRaw(testutil::RawOf(frame, std::move(rects)))
                                  : encoder_->Encode(frame);
    EXPECT_TRUE(payload.has_value()) << payload.error().message();
    if (!payload || payload->empty()) return testutil::DeltaPayload();
    EXPECT_TRUE(decoder_.Apply(*payload));
    encoder_->ReturnBuffer(std::move(*payload));
    return decoder_.last();
  }

  std::unique_ptr<Encoder> encoder_;
  testutil::DeltaDecoder decoder_;
};

}  // namespace qv::encoders
