// The real desk and the real agent on one session: the agent attaches to the desk's rings, and a
// screen grabber in this process, on the same frame ring, sees the desk's frames advance.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "app/test_dir.h"
#include "capture/video_provider.h"
#include "qvdesk/stamp.h"
#include "shmem/frame_shared.h"

namespace qv {
namespace {

using testing::ChildProcess;
using testing::DescribeStatus;
using testing::ExitedWith;
using testing::ReadFile;
using testing::WaitForFileText;

// Both program paths are macros that the build has to define.
constexpr const char* kAgent = QVWEBRTC_PATH;
constexpr const char* kDesk = QVDESK_PATH;

// The stamp counters of the next frames the grabber delivers, at most count of them.
std::vector<uint64_t> ReadStampCounters(capture::ScreenGrabber& grabber, size_t count) {
  std::vector<uint64_t> counters;
  // One deadline covers the whole collection, however many frames arrive without a usable stamp.
  const auto until = std::chrono::steady_clock::now() + testing::kProcessDeadline;
  while (counters.size() < count && std::chrono::steady_clock::now() < until) {
    // The wait is kept to a second so that the loop gets back to its deadline check even when no
    // frame comes.
    std::optional<shmem::RawFrame> raw = grabber.RawFrames().PopFor(std::chrono::seconds(1));
    if (!raw) continue;
    // A frame whose stamp cannot be decoded is not counted, but it is still handed back below.
    auto stamp = desk::DecodeStamp(raw->Data.data(), raw->Stride, raw->Width, raw->Height);
    if (stamp) counters.push_back(stamp->frame);
    // The buffer is given up here, so the stamp has to be read from it first.
    grabber.ReturnRawFrame(std::move(*raw));
  }
  // May hold fewer than count when the deadline passed; the caller checks the size.
  return counters;
}

TEST(AgentDeskTest, AgentAttachesToTheDeskAndItsFramesAdvance) {
  testing::TestDir dir;
  const std::string session = "itest-" + std::to_string(::getpid());
  const std::string agent_log = dir.path() + "/agent.log";

  ChildProcess desk(kDesk, {"--session-id=" + session, "--width=640", "--height=360", "--fps=30"},
                    dir.path() + "/desk.txt");
  ChildProcess agent(kAgent,
                     {"-session-id=" + session, "-shm-timeout=10", "-http-port=0",
                      "-signaling=" + std::string(testing::kNoSignaling), "-log-file=" + agent_log},
                     dir.path() + "/agent-console.txt");

  ASSERT_TRUE(WaitForFileText(agent_log, "✓ Monitoring parent process"))
      << ReadFile(agent_log) << ReadFile(dir.path() + "/desk.txt");
  std::string log = ReadFile(agent_log);
  EXPECT_NE(log.find("✓ Input shared memory initialized: "), std::string::npos) << log;
  EXPECT_NE(log.find("✓ Frame shared memory initialized: "), std::string::npos) << log;
  EXPECT_NE(log.find("✓ Video provider initialized (will read from shared memory)"),
            std::string::npos);

  auto ring = shmem::FrameSharedMemory::NewFrameSharedMemory("Local\\qvdesk_capture_" + session,
                                                             3840, 2160, 10);
  ASSERT_TRUE(ring) << ring.error().message();
  auto provider = capture::NewVideoProvider();
  ASSERT_TRUE(provider);
  auto screens = (*provider)->Screens();
  ASSERT_TRUE(screens && screens->size() == 1);
  auto grabber = (*provider)->CreateScreenGrabber(screens->front(), 30);
  ASSERT_TRUE(grabber);
  (*grabber)->Start();
  std::vector<uint64_t> counters = ReadStampCounters(**grabber, 5);
  (*grabber)->Stop();

  ASSERT_EQ(counters.size(), 5u) << "frames with a readable stamp";
  for (size_t i = 1; i < counters.size(); ++i) {
    EXPECT_GT(counters[i], counters[i - 1]) << "frame " << i;
  }

  agent.Signal(SIGTERM);
  auto agent_status = agent.Wait();
  EXPECT_TRUE(ExitedWith(agent_status, 0)) << DescribeStatus(agent_status);
  EXPECT_TRUE(ReadFile(agent_log).ends_with("Received terminated signal, exiting.\n"));
  desk.Signal(SIGTERM);
  auto desk_status = desk.Wait();
  EXPECT_TRUE(ExitedWith(desk_status, 0)) << DescribeStatus(desk_status);
}

}  // namespace
}  // namespace qv
