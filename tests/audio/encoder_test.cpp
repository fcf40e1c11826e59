#include "audio/encoder.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/fake_desk.h"
#include "audio/opus.h"
#include "common/log_capture.h"

namespace qv::audio {
namespace {

std::unique_ptr<AudioEncoder> MakeEncoder() {
  auto encoder = NewAudioEncoder();
  EXPECT_TRUE(encoder) << encoder.error().message();
  return encoder ? std::move(*encoder) : nullptr;
}

// The largest normalised cross-correlation of one channel of decoded against input, over the
// lags the codec's delay may take.
double BestCorrelation(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                       int channel) {
  constexpr size_t kMaxLag = 1'000;
  // Leaves room for the largest lag, so i + lag stays inside decoded, which must be as long as
  // input. With 9,600 frames, 8,600 are compared and the highest index is 8,599 + 999 = 9,598. An
  // input under 1,000 frames would wrap this unsigned subtraction.
  const size_t frames = input.size() / 2 - kMaxLag;
  double best = 0;
  for (size_t lag = 0; lag < kMaxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double x = input[2 * i + channel];
      const double y = decoded[2 * (i + lag) + channel];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // Dividing by both energies makes the result independent of loudness, with 1 for signals of
    // the same shape. The test for zero avoids dividing by it when a channel is silent.
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

TEST(AudioEncoderTest, ToneSurvivesTheRoundTripThroughLibopus) {
  auto encoder = MakeEncoder();
  ASSERT_TRUE(encoder);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48'000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);

  constexpr int kFrames = 10;  // 200 ms, so the codec's start-up delay is a small part
  const std::vector<int16_t> tone = testing::StereoTone(kFrames * 960, 440);
  std::vector<int16_t> decoded;
  for (int f = 0; f < kFrames; ++f) {
    // kFrameSamples counts both channels, 1,920 in all, while libopus counts 960 per channel,
    // which is 20 ms at 48 kHz.
    Result<Bytes> packet =
        encoder->Encode(std::span(tone).subspan(f * kFrameSamples, kFrameSamples));
    ASSERT_TRUE(packet) << packet.error().message();
    ASSERT_FALSE(packet->empty());
    ASSERT_LE(packet->size(), kMaxPacketBytes);
    std::vector<int16_t> pcm(kFrameSamples);
    const int per_channel =
        opus_decode(decoder, packet->data(), static_cast<int>(packet->size()), pcm.data(), 960, 0);
    EXPECT_EQ(per_channel, 960);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    // The packet goes back to the pool only after decoding, which reads from its memory.
    ReturnPacketBuffer(std::move(*packet));
  }
  opus_decoder_destroy(decoder);

  // The channels carry different tones, 440 and 660 Hz, so swapped or mixed channels would fail as
  // well as a damaged signal.
  EXPECT_GT(BestCorrelation(tone, decoded, 0), 0.95);
  EXPECT_GT(BestCorrelation(tone, decoded, 1), 0.95);
}

// A silent desk costs next to nothing on the wire: once libopus has heard a few hundred ms of
// silence, nearly every packet is a DTX packet of at most two bytes, which the track's payloader
// leaves unsent; and the first frame of sound after it is encoded in full at once.
TEST(AudioEncoderTest, SilenceBecomesDtxPacketsAndSoundEndsThemAtOnce) {
  auto encoder = MakeEncoder();
  ASSERT_TRUE(encoder);
  constexpr int kSettle = 25;  // 500 ms
  constexpr int kSilent = 100;
  int sent = 0;  // packets longer than two bytes once settled
  for (int f = 0; f < kSettle + kSilent; ++f) {
    Result<Bytes> packet = encoder->EncodeSilence();
    ASSERT_TRUE(packet) << packet.error().message();
    if (f >= kSettle && packet->size() > 2) ++sent;
    ReturnPacketBuffer(std::move(*packet));
  }
  EXPECT_LE(sent, kSilent / 10);  // libopus still sends one now and then, as a keep-alive
  const std::vector<int16_t> tone = testing::StereoTone(960, 440);
  Result<Bytes> packet = encoder->Encode(tone);
  ASSERT_TRUE(packet) << packet.error().message();
  EXPECT_GT(packet->size(), 20u);
  ReturnPacketBuffer(std::move(*packet));
}

TEST(AudioEncoderTest, RefusesFramesOfAnyOtherSize) {
  auto encoder = MakeEncoder();
  ASSERT_TRUE(encoder);
  // One buffer of 1,921 samples serves all three sizes: one too few, one too many and none.
  const std::vector<int16_t> samples(kFrameSamples + 1);
  for (size_t size : {size_t{1'919}, size_t{1'921}, size_t{0}}) {
    Result<Bytes> packet = encoder->Encode(std::span(samples).first(size));
    ASSERT_FALSE(packet);
    EXPECT_EQ(packet.error().message(),
              "invalid PCM frame size: got " + std::to_string(size) + ", expected 1920");
  }
}

TEST(AudioEncoderTest, LogsCreationFirstAndEveryFiveHundredthPacketAndClose) {
  qv::testing::LogCapture log;
  auto encoder = MakeEncoder();
  ASSERT_TRUE(encoder);
  for (int i = 0; i < 1'000; ++i) {
    Result<Bytes> packet = encoder->EncodeSilence();
    ASSERT_TRUE(packet) << packet.error().message();
    ReturnPacketBuffer(std::move(*packet));
  }
  encoder->Close();

  const std::string text = log.Text();
  EXPECT_NE(text.find("[AUDIO] Opus encoder created: 48000 Hz, 2 channels, 256kbps VBR+DTX\n"),
            std::string::npos);
  // The colon is part of the search, as "#1" alone would also be found in "#1000".
  for (const char* logged : {"#1: ", "#500: ", "#1000: "}) {
    EXPECT_NE(text.find(std::string("[AUDIO] Encoded frame ") + logged), std::string::npos)
        << logged;
  }
  for (const char* quiet : {"#2: ", "#499: ", "#501: "}) {
    EXPECT_EQ(text.find(std::string("Encoded frame ") + quiet), std::string::npos) << quiet;
  }
  EXPECT_NE(text.find("(HQ)\n"), std::string::npos);
  EXPECT_NE(text.find("[AUDIO] Encoder closed after 1000 frames\n"), std::string::npos);
  EXPECT_FALSE(encoder->EncodeSilence());  // the libopus state is gone
}

TEST(OpusWrapperTest, EmptyInputEncodesToNothing) {
  auto encoder = opus::NewEncoder(48'000, 2, opus::kApplicationAudio);
  ASSERT_TRUE(encoder) << encoder.error().message();
  uint8_t out[16];
  // No samples is a success of length 0 and not an error, unlike the empty frame that AudioEncoder
  // refuses.
  Result<size_t> length = (*encoder)->Encode({}, out);
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 0u);
}

TEST(OpusWrapperTest, ErrorsCarryLibopusText) {
  // Opus takes 8, 12, 16, 24 or 48 kHz, so 44.1 kHz is refused at creation.
  auto bad_rate = opus::NewEncoder(44'100, 2, opus::kApplicationAudio);
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error().message(), opus_strerror(OPUS_BAD_ARG));

  auto encoder = opus::NewEncoder(48'000, 2, opus::kApplicationAudio);
  ASSERT_TRUE(encoder);
  // Libopus gives a meaning to -1 (maximum) and -1000 (automatic); other negative bitrates are bad
  // arguments.
  Status bitrate = (*encoder)->SetBitrate(-5);
  ASSERT_FALSE(bitrate);
  EXPECT_EQ(bitrate.error().message(), opus_strerror(OPUS_BAD_ARG));

  // At 48 kHz the neighbouring valid sizes are 480 and 960 samples per channel.
  const std::vector<int16_t> odd_frame(2 * 500);  // 500 samples per channel: no Opus frame size
  uint8_t out[kMaxPacketBytes];
  Result<size_t> length = (*encoder)->Encode(odd_frame, out);
  ASSERT_FALSE(length);
  EXPECT_EQ(length.error().message(), opus_strerror(OPUS_BAD_ARG));
}

}  // namespace
}  // namespace qv::audio
