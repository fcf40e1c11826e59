#include "shmem/frame_shared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/log_capture.h"
#include "shmem/frame_ring_fixture.h"
#include "shmem/test_sections.h"

namespace qv::shmem {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

class FrameOpenTest : public ::testing::Test {
 protected:
  // Removes the globally installed ring, so the next test starts without one.
  ~FrameOpenTest() override { SetFrameSharedMemory(nullptr); }

  // Asks for 3840x2160 throughout. The rings in these tests have other sizes, which shows that the
  // control block decides and not the caller.
  Result<std::shared_ptr<FrameSharedMemory>> Open(const std::string& name, int64_t retry) {
    return FrameSharedMemory::NewFrameSharedMemory(name, 3840, 2160, retry, hooks_.Hooks());
  }

  qv::testing::LogCapture log_;
  qv::testing::CountingHooks hooks_;
};

TEST_F(FrameOpenTest, OpensMapsValidatesAndInstallsTheRing) {
  // The fixture owns the section and must stay alive while the ring is opened by name.
  qv::testing::FrameRingFixture desk({.slots = 3, .width = 1920, .height = 1080});
  desk.control().WriteIndex = 7;
  desk.control().ReadIndex = 5;
  desk.control().FramesProduced = 7;
  desk.control().FramesConsumed = 6;
  desk.control().TargetFPS = 30;
  auto ring = Open(desk.name(), 10);
  ASSERT_TRUE(ring) << ring.error().message();
  // The returned ring and the global one must be the same object.
  EXPECT_EQ(GetFrameSharedMemory(), *ring);
  EXPECT_EQ((*ring)->GetResolution(), std::make_pair(int64_t{1920}, int64_t{1080}));

  const std::string& n = desk.name();
  // Compares the complete log in order, so an added, missing or moved line fails the test. Only
  // the handle and the address vary between runs and are matched by pattern. The total is 72 + 768
  // + 24883200 = 24884040 bytes, where a frame is 1920 x 1080 x 4 bytes.
  EXPECT_THAT(
      qv::testing::LogMessages(log_.Text()),
      ElementsAre(
          "[FRAME_SHMEM] Opening shared memory: " + n + " (retry: 10 s)",
          "[FRAME_SHMEM] Attempting to open: " + n, "[FRAME_SHMEM] Successfully opened: " + n,
          MatchesRegex(R"(\[FRAME_SHMEM\] OpenFileMapping success: handle=0x[0-9A-F]+)"),
          MatchesRegex(R"(\[FRAME_SHMEM\] MapViewOfFile success: addr=0x[0-9A-F]+)"),
          "[FRAME_SHMEM] Control block validated: magic=0x43415054, version=1",
          "[FRAME_SHMEM] STRUCT DEBUG: Width=1920, Height=1080, BufferSize=3",
          "[FRAME_SHMEM] STRUCT DEBUG: WriteIndex=7, ReadIndex=5, Produced=7",
          "[FRAME_SHMEM] STRUCT DEBUG: _Padding1=0, TargetFPS=30",
          "[FRAME_SHMEM] Size calculation:", "  - Control: 72 bytes",
          "  - Headers: 3 x 256 = 768 bytes", "  - Frames: 3 x 8294400 = 24883200 bytes",
          "  - Total: 24884040 bytes (23.73 MB)", "[FRAME_SHMEM] Data slice created: len=24884040",
          "[FRAME_SHMEM] ✓ Initialized successfully:", "  - Size: 1920x1080",
          "  - Buffer: 3 frames", "  - Memory: 23.73 MB", "  - Write Index: 7", "  - Read Index: 5",
          "  - Frames Produced: 7", "  - Frames Consumed: 6"));
}

// The retry time is in seconds, and opens is the expected number of attempts as well as of waits.
// The waiting lines hold only the progress part behind the common prefix.
struct RetryCase {
  int64_t retry;
  int opens;
  std::vector<std::string> waiting_lines;
  std::string last_error;
};

// With a retry time of 0 no attempt is made, so the error has no cause to report and ends in
// "<nil>". With 12 there are twelve attempts and a progress line after 5 and 10 seconds.
TEST_F(FrameOpenTest, MissingSectionIsTriedOnceASecondForTheRetryTime) {
  const RetryCase cases[] = {
      {0, 0, {}, "<nil>"},
      {1, 1, {}, "No such file or directory"},
      {12, 12, {"(5/12 seconds)", "(10/12 seconds)"}, "No such file or directory"},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.retry);
    // A separate log and separate hooks for each case, so that counts and text from the previous
    // one do not carry over.
    qv::testing::LogCapture log;
    qv::testing::CountingHooks hooks;
    // A unique name, so that no existing section can be opened by accident.
    std::string name = "Local\\qvdesk_capture_" + qv::testing::UniqueSessionId();
    auto ring = FrameSharedMemory::NewFrameSharedMemory(name, 3840, 2160, c.retry, hooks.Hooks());
    ASSERT_FALSE(ring);
    EXPECT_EQ(ring.error().message(),
              "OpenFileMapping failed (desk not started?): " + c.last_error);
    EXPECT_EQ(int(hooks.opened().size()), c.opens);
    // One wait for each attempt, the last one included.
    EXPECT_EQ(hooks.waits(), c.opens);
    std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr(Sprintf(
                          "[FRAME_SHMEM] ERROR: OpenFileMapping failed after %lld retries. Last "
                          "error: %s\n",
                          static_cast<long long>(c.retry), c.last_error.c_str())));
    EXPECT_EQ(text.find("waiting for desk to create it...") != std::string::npos, c.opens > 0);
    std::vector<std::string> waiting;
    const std::string still = "[FRAME_SHMEM] Still waiting... ";
    // Collects the rest of each progress line. Searching on from at + 1 moves past the match just
    // handled.
    for (size_t at = text.find(still); at != std::string::npos; at = text.find(still, at + 1)) {
      size_t begin = at + still.size();
      waiting.push_back(text.substr(begin, text.find('\n', begin) - begin));
    }
    EXPECT_EQ(waiting, c.waiting_lines);
    EXPECT_EQ(GetFrameSharedMemory(), nullptr);
  }
}

struct FallbackCase {
  const char* title;
  std::function<bool(std::string_view)> refuse;  // given the full name and the bare name
  int64_t retry;
  std::vector<std::string> opened;  // names relative to the bare name "<bare>"
  std::string opened_line;          // the success line, empty when nothing opens
};

TEST_F(FrameOpenTest, GlobalNameFallsBackToBareThenLocalOnTheFirstAttemptOnly) {
  qv::testing::FrameRingFixture desk;
  // Skips the six characters of the prefix, leaving the bare name that the fallback uses.
  std::string bare = desk.name().substr(6);  // without "Local\"
  std::string global = "Global\\" + bare;
  // Builds a refusal rule from letters: G refuses the global name, B the bare one and L the local
  // one. The inner lambda copies which, because it is called after the outer one has returned, and
  // refers to the names, which live until the end of the test.
  auto named = [&](std::string_view which) {
    return [&, which](std::string_view name) {
      return (which.find('G') != std::string_view::npos && name == global) ||
             (which.find('B') != std::string_view::npos && name == bare) ||
             (which.find('L') != std::string_view::npos && name == desk.name());
    };
  };
  const FallbackCase cases[] = {
      {"global missing",
       named("G"),
       1,
       {global, bare},
       "[FRAME_SHMEM] Successfully opened fallback: " + bare},
      {"global and bare missing",
       named("GB"),
       1,
       {global, bare, desk.name()},
       "[FRAME_SHMEM] Successfully opened fallback: " + desk.name()},
      {"all missing", named("GBL"), 3, {global, bare, desk.name(), global, global}, ""},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.title);
    qv::testing::LogCapture log;
    qv::testing::CountingHooks hooks;
    hooks.Refuse(c.refuse);
    // With everything refused and a retry time of 3, the first attempt tries all three names and
    // the other two only the global one, which makes five opens.
    auto ring = FrameSharedMemory::NewFrameSharedMemory(global, 3840, 2160, c.retry, hooks.Hooks());
    EXPECT_EQ(hooks.opened(), c.opened);
    EXPECT_THAT(log.Text(), HasSubstr("[FRAME_SHMEM] Global not found, trying fallback: " + bare));
    EXPECT_EQ(bool(ring), !c.opened_line.empty());
    if (ring) {
      EXPECT_THAT(log.Text(), HasSubstr(c.opened_line + "\n"));
      // The ring keeps the name that was asked for, even when a fallback name was opened.
      EXPECT_EQ((*ring)->name(), global);
    }
  }
}

// One way to spoil a section and the messages it must lead to. The shape sets the section's size
// and the damage function then edits a valid control block; it is null where the section is too
// short to hold one.
struct RefusedCase {
  const char* title;
  qv::testing::FrameRingShape shape;
  std::function<void(FrameOutputControl&)> damage;
  std::string error;
  std::string log_line;  // besides the error itself; empty: "[FRAME_SHMEM] ERROR: " + error
};

// The reversed magic holds the bytes of 0x43415054 in opposite order. A section only one byte
// shorter than its control block describes is refused too, since the end of the last frame would
// lie outside it.
TEST_F(FrameOpenTest, BrokenControlBlocksAndShortSectionsAreRefused) {
  const RefusedCase cases[] = {
      {"magic in the other byte order",
       {},
       [](auto& c) { c.Magic = 0x54504143; },
       "invalid magic: 0x54504143 (expected 0x43415054)",
       "[FRAME_SHMEM] ERROR: Invalid control magic: 0x54504143 (expected 0x43415054)"},
      {"no magic",
       {},
       [](auto& c) { c.Magic = 0; },
       "invalid magic: 0x00000000 (expected 0x43415054)",
       "[FRAME_SHMEM] ERROR: Invalid control magic: 0x00000000 (expected 0x43415054)"},
      {"no slots",
       {},
       [](auto& c) { c.BufferSize = 0; },
       "invalid BufferSize: 0 (at least 1 slot is needed)",
       ""},
      {"negative slots",
       {},
       [](auto& c) { c.BufferSize = -3; },
       "invalid BufferSize: -3 (at least 1 slot is needed)",
       ""},
      {"section one byte short",
       {.section_bytes = 1223},
       [](auto&) {},
       "frame section is 1223 bytes, shorter than the 1224 bytes its control block describes",
       ""},
      {"size beyond 64 bits",
       {},
       [](auto& c) {
         // A single frame of this size already needs about 2^66 bytes. If the product were allowed
         // to wrap around, a small result could pass the length check.
         c.BufferSize = int64_t{1} << 40;
         c.FrameWidth = c.FrameHeight = 0xFFFFFFFF;
       },
       "frame ring size does not fit in 64 bits",
       ""},
      {"shorter than the control block",
       {.section_bytes = 40},
       nullptr,
       "frame section is 40 bytes, too small for the 72-byte control block",
       ""},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.title);
    qv::testing::LogCapture log;
    qv::testing::FrameRingFixture desk(c.shape);
    // Done after the fixture has written a valid block, so the damaged field is the only reason
    // for the refusal.
    if (c.damage) c.damage(desk.control());
    auto ring = Open(desk.name(), 1);
    ASSERT_FALSE(ring);
    EXPECT_EQ(ring.error().message(), c.error);
    // Most refusals log the returned error itself; the magic cases use a different wording in the
    // log.
    std::string line = c.log_line.empty() ? "[FRAME_SHMEM] ERROR: " + c.error : c.log_line;
    EXPECT_THAT(log.Text(), HasSubstr(line + "\n"));
    EXPECT_THAT(log.Text(), Not(HasSubstr("Initialized successfully")));
    // A refused section must not be left behind as the installed ring.
    EXPECT_EQ(GetFrameSharedMemory(), nullptr);
  }
}

// Refused at once like a broken control block: who made a section does not change by waiting.
TEST_F(FrameOpenTest, SectionsOpenToOthersAreRefusedAtOnce) {
  qv::testing::FrameRingFixture desk;
  ASSERT_TRUE(qv::testing::ChangeSection(desk.name(), 0666));
  auto ring = Open(desk.name(), 5);
  ASSERT_FALSE(ring);
  const std::string error = "refusing " + desk.name() +
                            ": untrusted section: mode 0666 is wider than 0600 (0660 for a shared "
                            "group)";
  EXPECT_EQ(ring.error().message(), error);
  EXPECT_TRUE(log_.Contains("[FRAME_SHMEM] ERROR: " + error + "\n"));
  EXPECT_EQ(hooks_.waits(), 0);
  EXPECT_EQ(GetFrameSharedMemory(), nullptr);
}

TEST_F(FrameOpenTest, TheDesksUserIsTrustedForTheRingAndItsReopen) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a section another owner needs root";
  qv::testing::FrameRingFixture desk;
  ASSERT_TRUE(qv::testing::ChangeSection(desk.name(), 0600, 4242));
  EXPECT_FALSE(Open(desk.name(), 1)) << "another user's ring without trust";
  shmem::OpenHooks hooks = hooks_.Hooks();
  hooks.trust = {.desk_uid = 4242};
  auto ring = FrameSharedMemory::NewFrameSharedMemory(desk.name(), 3840, 2160, 1, hooks);
  ASSERT_TRUE(ring) << ring.error().message();
  EXPECT_TRUE((*ring)->Reopen());
}

// The name contains path separators and parent steps. Despite five seconds of retry time there are
// no opens and no waits, so the check comes before the retry loop.
TEST_F(FrameOpenTest, UnsafeNamesAreRefusedBeforeAnyAttempt) {
  auto ring = Open("Local\\qvdesk_capture_../../etc", 5);
  ASSERT_FALSE(ring);
  EXPECT_THAT(ring.error().message(), HasSubstr("invalid section name"));
  EXPECT_THAT(hooks_.opened(), IsEmpty());
  EXPECT_EQ(hooks_.waits(), 0);
}

}  // namespace
}  // namespace qv::shmem
