/*
 * Checks the desk's audio ring from the reader's side: the writer fills the section, and a second
 * mapping of the same name reads back the header and the samples. WritePos is a byte offset into
 * the ring that wraps at its end, while the tone counts stereo frames and runs on across the wrap.
 * So a test turns a byte position into a frame number to know which sample to expect there.
 */
#include "qvdesk/audio_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qvdesk/desk.h"
#include "sections.h"
#include "shmem/audio_layout.h"

namespace qv::desk {
namespace {

using shmem::AudioSharedMemHeader;
using shmem::kAudioRingBytes;
using shmem::kAudioRingOffset;

class AudioWriterTest : public ::testing::Test {
 protected:
  // Called by each test because mute is fixed when the writer is created. The writer must come
  // first, as the view can only map a section that exists.
  void Open(bool mute) {
    auto writer = AudioWriter::Create(name_, mute);
    ASSERT_TRUE(writer) << writer.error().message();
    writer_ = std::move(*writer);
    view_ = testing::MapExisting(name_);
    ASSERT_TRUE(view_);
  }
  // Copies the header anew on each call, so it shows the current WritePos.
  AudioSharedMemHeader Header() const { return testing::ReadAt<AudioSharedMemHeader>(view_, 0); }
  // The left and right samples of the stereo frame at byte position pos of the ring.
  std::pair<int16_t, int16_t> FrameAt(size_t pos) const {
    // A frame is four bytes: left in the first two, right in the next two.
    return {testing::ReadAt<int16_t>(view_, kAudioRingOffset + pos),
            testing::ReadAt<int16_t>(view_, kAudioRingOffset + pos + 2)};
  }

  const std::string name_ = SectionNamesFor(testing::UniqueSessionId()).audio;
  std::unique_ptr<AudioWriter> writer_;
  shmem::Mapping view_;
};

// Two channels of 16 bits make 4 bytes a frame, so 96,000 bytes hold 24,000 frames, half a second
// at 48,000 a second.
TEST_F(AudioWriterTest, HeaderDescribesTheFormat) {
  Open(false);
  AudioSharedMemHeader header = Header();
  EXPECT_EQ(view_.size(), shmem::kAudioSectionBytes);
  EXPECT_EQ(header.SampleRate, 48'000u);
  EXPECT_EQ(header.Channels, 2);
  EXPECT_EQ(header.BitsPerSample, 16);
  EXPECT_EQ(header.BytesPerFrame, 4u);
  EXPECT_EQ(header.BufferSize, 96'000u);
  EXPECT_EQ(header.WritePos, 0u);
}

TEST_F(AudioWriterTest, WritePosAdvancesAndWrapsWithTheTone) {
  Open(false);
  writer_->Write(kAudioChunkFrames);
  // 960 frames of 4 bytes.
  EXPECT_EQ(Header().WritePos, 3'840u);
  for (int i = 1; i < 25; ++i) writer_->Write(kAudioChunkFrames);
  EXPECT_EQ(Header().WritePos, 0u);  // 25 chunks fill the ring exactly
  writer_->Write(kAudioChunkFrames);
  EXPECT_EQ(Header().WritePos, 3'840u);
  // The start of the ring now holds the 26th chunk, sample pairs 24,000 on.
  for (size_t i : {0, 1, 500, 959}) {
    // The 25 earlier chunks used up frames 0 to 23,999, so slot i of the ring now holds frame
    // 24,000 + i.
    auto [left, right] = FrameAt(i * 4);
    EXPECT_EQ(left, ToneSample(24'000 + i)) << i;
    EXPECT_EQ(right, left);
  }
}

TEST_F(AudioWriterTest, SplitsAChunkAcrossTheRingsEnd) {
  Open(false);
  for (int i = 0; i < 23; ++i) writer_->Write(1'000);  // WritePos 92,000
  writer_->Write(1'500);  // 6,000 bytes: 4,000 at the end of the ring, 2,000 at its start
  // 92,000 + 6,000 - 96,000.
  EXPECT_EQ(Header().WritePos, 2'000u);
  // The last four bytes of the ring hold frame 95,996 / 4 = 23,999.
  EXPECT_EQ(FrameAt(kAudioRingBytes - 4).first, ToneSample(23'999));
  EXPECT_EQ(FrameAt(0).first, ToneSample(24'000));
  // Byte 1,996 is frame 499 after the wrap, the last one written: 23,000 + 1,500 - 1 = 24,499.
  EXPECT_EQ(FrameAt(1'996).first, ToneSample(24'499));
}

TEST_F(AudioWriterTest, MuteWritesSilence) {
  Open(true);
  writer_->Write(kAudioChunkFrames);
  // Muting changes the samples but not the pace: the position moves on as it does with the tone.
  EXPECT_EQ(Header().WritePos, 3'840u);
  const std::pair<int16_t, int16_t> silence{0, 0};
  for (size_t pos = 0; pos < 3'840; pos += 4) ASSERT_EQ(FrameAt(pos), silence) << pos;
}

TEST(ToneSampleTest, Is440HzAtMinus12dBFS) {
  int peak = 0;
  int rising_zero_crossings = 0;
  // 48,000 samples are one second, so the number of rising crossings is the frequency in hertz.
  for (uint64_t i = 0; i < 48'000; ++i) {
    peak = std::max(peak, std::abs(ToneSample(i)));
    // Zero counts with the negative side only, so a sample of exactly zero cannot make one
    // crossing count twice.
    if (ToneSample(i) <= 0 && ToneSample(i + 1) > 0) ++rising_zero_crossings;
  }
  // 32,767 * 10^(-12/20) is about 8,231.
  EXPECT_NEAR(peak, 8231, 2);
  EXPECT_EQ(rising_zero_crossings, 440);
}

}  // namespace
}  // namespace qv::desk
