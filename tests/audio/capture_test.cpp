#include "audio/capture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/fake_desk.h"
#include "common/log_capture.h"
#include "shmem/audio_layout.h"
#include "shmem/test_sections.h"

namespace qv::audio {
namespace {

using testing::FakeDesk;
using testing::Pattern;

std::unique_ptr<AudioCapture> Open(const FakeDesk& desk) {
  // Not an ASSERT, which needs a function returning void; callers assert on the returned pointer
  // instead, which is null after a failure.
  auto capture = NewAudioCapture(desk.session_id());
  EXPECT_TRUE(capture) << capture.error().message();
  return capture ? std::move(*capture) : nullptr;
}

// Every frame the capture hands out until it has none, joined.
std::vector<uint8_t> DrainFrames(AudioCapture& capture, int& frames) {
  std::vector<uint8_t> bytes;
  frames = 0;
  while (std::optional<Bytes> frame = capture.ReadFrame()) {
    EXPECT_EQ(frame->size(), kFrameBytes);
    bytes.insert(bytes.end(), frame->begin(), frame->end());
    // The bytes are copied by now, so the buffer can go back to the pool; frame must not be read
    // after the move.
    ReturnByteFrame(std::move(*frame));
    ++frames;
  }
  return bytes;
}

struct ReadCase {
  const char* name;
  uint32_t write_pos_at_open;  // where the desk stands when the capture opens
  size_t written;              // bytes the desk writes afterwards
  int frames;                  // frames the capture hands out
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ReadCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AudioCaptureReadTest, HandsOutWhatTheDeskWroteSinceOpenInWholeFrames) {
  const ReadCase& c = GetParam();
  FakeDesk desk(c.write_pos_at_open);
  auto capture = Open(desk);
  ASSERT_TRUE(capture);
  const std::vector<uint8_t> sound = Pattern(c.written, 3);
  desk.Write(sound);

  int frames = 0;
  const std::vector<uint8_t> read = DrainFrames(*capture, frames);
  EXPECT_EQ(frames, c.frames);
  // Only whole frames are expected, so a tail is left out: of 7,000 bytes written, one frame of
  // 3,840 is compared and 3,160 stay in the ring.
  const std::vector<uint8_t> expected(sound.begin(), sound.begin() + frames * kFrameBytes);
  // Compared as a bool so that a mismatch does not print thousands of bytes.
  EXPECT_TRUE(read == expected) << "frames differ from the bytes the desk wrote";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioCaptureReadTest,
    ::testing::Values(ReadCase{"FromStart", 0, 3'840, 1}, ReadCase{"NothingWritten", 50'000, 0, 0},
                      ReadCase{"OneByteShort", 0, 3'839, 0},
                      ReadCase{"TwoFramesThenNone", 0, 7'680, 2},
                      ReadCase{"PartialSecondFrameWaits", 0, 7'000, 1},
                      ReadCase{"EndsExactlyAtRingEnd", 92'160, 3'840, 1},
                      ReadCase{"WrapsHalfway", 94'080, 3'840, 1},
                      ReadCase{"WrapsThenReadsOnFromRingStart", 94'080, 7'680, 2},
                      ReadCase{"WrapsAfterOneByte", 95'999, 3'840, 1},
                      ReadCase{"WritePosBeyondRingIsTakenModulo", 100'000, 3'840, 1},
                      ReadCase{"AlmostAWholeRing", 1'000, 96'000 - 1'000, 24}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AudioCaptureTest, SkipsSoundWrittenBeforeOpen) {
  FakeDesk desk;
  desk.Write(Pattern(5 * kFrameBytes, 1));
  auto capture = Open(desk);
  ASSERT_TRUE(capture);
  EXPECT_FALSE(capture->ReadFrame());

  // A different seed from the earlier write, so old bytes handed out by mistake would not match.
  const std::vector<uint8_t> fresh = Pattern(kFrameBytes, 9);
  desk.Write(fresh);
  std::optional<Bytes> frame = capture->ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(*frame == fresh);
}

TEST(AudioCaptureTest, LogsNameAndFormatAtOpen) {
  qv::testing::LogCapture log;
  FakeDesk desk;
  auto capture = Open(desk);
  EXPECT_TRUE(log.Contains("[AUDIO] Shared memory opened: " + desk.section_name() + "\n"));
  EXPECT_TRUE(log.Contains("[AUDIO] Format: 48000 Hz, 2 channels, 16 bits\n"));
}

TEST(AudioCaptureTest, SamplesAreSignedLittleEndian) {
  FakeDesk desk;
  auto capture = Open(desk);
  ASSERT_TRUE(capture);
  // A whole frame is needed even for four samples, since a partial one is not handed out.
  std::vector<uint8_t> bytes(kFrameBytes, 0);
  // Low byte first: 00 80 is 0x8000 or -32768, FF 7F is 32767, FF FF is -1 and 01 00 is 1. Read
  // high byte first, the last pair would be 256.
  const uint8_t head[] = {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x00};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  desk.Write(bytes);

  std::optional<Samples> samples = capture->ReadFrameAsInt16();
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), kFrameSamples);
  EXPECT_EQ((*samples)[0], -32768);
  EXPECT_EQ((*samples)[1], 32767);
  EXPECT_EQ((*samples)[2], -1);
  EXPECT_EQ((*samples)[3], 1);
  EXPECT_FALSE(capture->ReadFrameAsInt16());  // the frame was consumed
}

TEST(AudioCaptureTest, ReadsNothingAfterClose) {
  qv::testing::LogCapture log;
  FakeDesk desk;
  auto capture = Open(desk);
  ASSERT_TRUE(capture);
  // Two frames are waiting, so the empty reads below come from Close and not from an empty ring.
  desk.Write(Pattern(2 * kFrameBytes));
  capture->Close();
  EXPECT_FALSE(capture->ReadFrame());
  EXPECT_FALSE(capture->ReadFrameAsInt16());
  EXPECT_TRUE(log.Contains("[AUDIO] Capture closed\n"));
}

// The lines of /proc/self/maps that map the section's file.
std::string MapsLineOf(const std::string& posix_name) {
  std::ifstream maps("/proc/self/maps");
  std::string found;
  for (std::string line; std::getline(maps, line);) {
    // The path is the last field of a maps line, so comparing the end works whatever directory the
    // system shows before the name.
    if (line.ends_with(posix_name)) found += line + "\n";
  }
  return found;
}

TEST(AudioCaptureTest, MapsOnlyTheLayoutsBytesAndReadOnly) {
  FakeDesk desk(0, 4 * shmem::kAudioSectionBytes);  // a desk may make its section larger
  const std::string posix_name = "/QVAudio_" + desk.session_id();
  // Taken before the capture opens: both mappings are in this process and show the same file, so
  // the desk's own must be known to tell them apart.
  const std::string desks_mapping = MapsLineOf(posix_name);
  ASSERT_FALSE(desks_mapping.empty());

  auto capture = Open(desk);
  ASSERT_TRUE(capture);
  std::string ours = MapsLineOf(posix_name);
  // What is left is the capture's mapping. Should the desk's line have changed, find gives npos
  // and erase throws, which fails the test.
  ours.erase(ours.find(desks_mapping), desks_mapping.size());
  ASSERT_FALSE(ours.empty()) << "no mapping of " << posix_name;

  unsigned long begin = 0, end = 0;
  // Four permission characters and the terminator, matching the %4s below.
  char perms[5] = {};
  ASSERT_EQ(std::sscanf(ours.c_str(), "%lx-%lx %4s", &begin, &end, perms), 3) << ours;
  // Readable, not writable, not executable, and shared; a private mapping would end in p.
  EXPECT_STREQ(perms, "r--s");
  const unsigned long page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  // The kernel maps whole pages, so the size is rounded up: with 4,096-byte pages, 96,064 bytes
  // become 24 pages or 98,304 bytes, far less than the desk's fourfold section.
  EXPECT_EQ(end - begin, (shmem::kAudioSectionBytes + page - 1) / page * page);
}

TEST(AudioCaptureTest, RefusesBadSessionIdsBeforeNamingTheSection) {
  // The explicit length of 3 keeps the embedded NUL, where the plain literal would end after the
  // first letter.
  for (const std::string& id : {std::string(), std::string("../x"), std::string("a\\b"),
                                std::string("a\0b", 3), std::string(129, 'a')}) {
    auto capture = NewAudioCapture(id);
    ASSERT_FALSE(capture) << "accepted a bad id of " << id.size() << " bytes";
    EXPECT_TRUE(capture.error().message().starts_with(
        "failed to create shared memory name: invalid session id"))
        << capture.error().message();
  }
}

TEST(AudioCaptureTest, ReportsMissingAndShortSections) {
  const std::string missing = FakeDesk::UniqueSessionId();
  auto capture = NewAudioCapture(missing);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().message(), "failed to open shared memory 'Local\\QVAudio_" + missing +
                                           "': No such file or directory");

  const std::string short_id = FakeDesk::UniqueSessionId();
  const std::string short_name = "Local\\QVAudio_" + short_id;
  // Far shorter than the layout's 96,064 bytes, so the section can be opened but not mapped. The
  // name lasts beyond the temporary mapping returned here, until it is unlinked.
  ASSERT_TRUE(shmem::CreateSection(short_name, 1'000));
  capture = NewAudioCapture(short_id);
  (void)shmem::UnlinkSection(short_name);
  // Checked after the unlink, so a failed assertion does not leave the section behind.
  ASSERT_FALSE(capture);
  EXPECT_TRUE(capture.error().message().starts_with("failed to map shared memory: "))
      << capture.error().message();
}

TEST(AudioCaptureTest, RefusesRingsOfOtherUsersOrOpenToOthers) {
  FakeDesk desk(0);
  const std::string name = "Local\\QVAudio_" + desk.session_id();
  ASSERT_TRUE(qv::testing::ChangeSection(name, 0604));
  auto capture = NewAudioCapture(desk.session_id());
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().message(),
            "refusing shared memory '" + name +
                "': untrusted section: mode 0604 is wider than 0600 (0660 for a shared group)");

  if (::geteuid() != 0) GTEST_SKIP() << "giving a section another owner needs root";
  ASSERT_TRUE(qv::testing::ChangeSection(name, 0600, 4242));
  EXPECT_FALSE(NewAudioCapture(desk.session_id()));
  auto trusted = NewAudioCapture(desk.session_id(), {.desk_uid = 4242});
  EXPECT_TRUE(trusted) << trusted.error().message();
}

}  // namespace
}  // namespace qv::audio
