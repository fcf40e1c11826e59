// The desk and the agent as two unprivileged users, as the packaged units run them: the desk
// shares its sections with its group (--shared-group) and the agent, a member of that group,
// trusts the desk's user (-desk-user). And a third user who made the sections first: the desk
// refuses to start and the agent refuses the squatter's rings. Needs root to change users; the
// users are bare uids without names, so nothing is added to the system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "app/test_dir.h"
#include "common/strings.h"

namespace qv {
namespace {

using testing::ChildProcess;
using testing::DescribeStatus;
using testing::ExitedWith;
using testing::ReadFile;
using testing::WaitForFileText;

constexpr const char* kAgent = QVWEBRTC_PATH;
constexpr const char* kDesk = QVDESK_PATH;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A uid from first on that no user of this system has.
uid_t UnusedUid(uid_t first) {
  uid_t uid = first;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

class AgentDeskUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running the desk and the agent as other users needs root";
    if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
    // The agent writes its log here.
    ASSERT_EQ(::chown(dir_.path().c_str(), agent_uid_, agent_uid_), 0);
  }
  ~AgentDeskUsersTest() override {
    for (const std::string& name : squatted_) ::shm_unlink(name.c_str());
  }

  // The desk as desk_uid_ in its own group alone.
  std::vector<std::string> DeskArgs(std::vector<std::string> options) const {
    std::vector<std::string> args = {Sprintf("--reuid=%u", desk_uid_),
                                     Sprintf("--regid=%u", desk_uid_), "--clear-groups", kDesk,
                                     "--session-id=" + session_, "--width=320", "--height=240"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  // The agent as agent_uid_, with the desk's group as a supplementary one.
  std::vector<std::string> AgentArgs(int shm_timeout) const {
    return {Sprintf("--reuid=%u", agent_uid_),
            Sprintf("--regid=%u", agent_uid_),
            Sprintf("--groups=%u", desk_uid_),
            kAgent,
            "-session-id=" + session_,
            Sprintf("-shm-timeout=%d", shm_timeout),
            "-http-port=0",
            "-signaling=" + std::string(testing::kNoSignaling),
            Sprintf("-desk-user=%u", desk_uid_),
            "-log-file=" + agent_log_};
  }

  // The agent's log once start-up is over; the agent is then stopped.
  std::string RunAgentThroughStartUp(int shm_timeout) {
    ChildProcess agent(kSetpriv, AgentArgs(shm_timeout), dir_.path() + "/agent-console.txt");
    EXPECT_TRUE(WaitForFileText(agent_log_, "✓ Monitoring parent process"))
        << ReadFile(agent_log_) << ReadFile(dir_.path() + "/agent-console.txt");
    agent.Signal(SIGTERM);
    auto status = agent.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
    return ReadFile(agent_log_);
  }

  testing::TestDir dir_;
  const std::string session_ = "itest-users-" + std::to_string(::getpid());
  const std::string agent_log_ = dir_.path() + "/agent.log";
  const uid_t desk_uid_ = UnusedUid(61000);
  const uid_t agent_uid_ = UnusedUid(desk_uid_ + 1);
  const uid_t squatter_uid_ = UnusedUid(agent_uid_ + 1);
  std::vector<std::string> squatted_;  // POSIX names, removed afterwards
};

TEST_F(AgentDeskUsersTest, AgentInTheDesksGroupAttachesToTheDesksRings) {
  ChildProcess desk(kSetpriv, DeskArgs({"--shared-group"}), dir_.path() + "/desk.txt");
  ASSERT_TRUE(WaitForFileText(dir_.path() + "/desk.txt", "audio ring"))
      << ReadFile(dir_.path() + "/desk.txt");

  std::string log = RunAgentThroughStartUp(10);
  EXPECT_NE(log.find(Sprintf("✓ Desk user: %u (uid %u)", desk_uid_, desk_uid_)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("✓ Input shared memory initialized: "), std::string::npos) << log;
  EXPECT_NE(log.find("✓ Frame shared memory initialized: "), std::string::npos) << log;
  EXPECT_NE(log.find("✓ [CLIPBOARD] Clipboard shared with the desk"), std::string::npos) << log;

  desk.Signal(SIGTERM);
  auto status = desk.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
}

// The squatter's sections are open to everybody, as a squatter who wants the keys makes them.
TEST_F(AgentDeskUsersTest, SquattersSectionsStopTheDeskAndAreRefusedByTheAgent) {
  // The clipboard's is squatted once the desk has given up (it makes that section first).
  auto squat = [&](const char* prefix) {
    std::string name = prefix + session_;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    squatted_.push_back(name);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
    ASSERT_EQ(::fchown(fd, squatter_uid_, squatter_uid_), 0);
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
  };
  for (const char* prefix : {"/qvdesk_input_", "/qvdesk_capture_"}) squat(prefix);

  ChildProcess desk(kSetpriv, DeskArgs({"--shared-group"}), dir_.path() + "/desk.txt");
  auto desk_status = desk.Wait();
  EXPECT_TRUE(ExitedWith(desk_status, 1)) << DescribeStatus(desk_status);
  EXPECT_NE(ReadFile(dir_.path() + "/desk.txt")
                .find(Sprintf("✗ qvdesk: create input ring: section /qvdesk_input_%s exists and "
                              "belongs to uid %u, not to this desk's user (uid %u): refusing to "
                              "reuse it",
                              session_.c_str(), squatter_uid_, desk_uid_)),
            std::string::npos)
      << ReadFile(dir_.path() + "/desk.txt");
  squat("/qvdesk_clipboard_");

  std::string log = RunAgentThroughStartUp(2);
  const std::string owner = Sprintf(
      "untrusted section: owned by uid %u, not by this process's user (uid %u) or the desk's "
      "(uid %u)",
      squatter_uid_, agent_uid_, desk_uid_);
  EXPECT_NE(log.find("[SHMEM] ERROR: refusing Local\\qvdesk_input_" + session_ + ": " + owner),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("⚠️  Input shared memory not available after timeout: refusing"),
            std::string::npos);
  EXPECT_NE(
      log.find("[FRAME_SHMEM] ERROR: refusing Local\\qvdesk_capture_" + session_ + ": " + owner),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("✓ Input shared memory initialized"), std::string::npos);
  EXPECT_EQ(log.find("✓ Frame shared memory initialized"), std::string::npos);
  EXPECT_NE(
      log.find("⚠️  [CLIPBOARD] No clipboard with the desk: refusing Local\\qvdesk_clipboard_" +
               session_ + ": " + owner),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace qv
