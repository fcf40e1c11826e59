// The real qvwebrtc as a child process, for what only a whole process shows: the log file's
// first line, the signals, the parent's disappearance and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "app/test_dir.h"
#include "common/strings.h"

namespace qv::app {
namespace {

using testing::ChildProcess;
using testing::DescribeStatus;
using testing::ExitedWith;
using testing::ReadFile;
using testing::WaitForFileText;

constexpr const char* kAgent = QVWEBRTC_PATH;
// The last line of start-up, once the signal watcher is running too.
constexpr const char* kServing = "✓ Monitoring parent process (PID: ";

class AgentProcessTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args() const {
    // An ephemeral HTTP port, so that agents of concurrent tests never compete for one.
    return {"-shm-timeout=0", "-http-port=0", "-log-file=" + log_,
            "-signaling=" + std::string(testing::kNoSignaling),
            "-session-id=apptest-" + std::to_string(::getpid())};
  }

  testing::TestDir dir_;
  const std::string log_ = dir_.path() + "/agent.log";
  const std::string console_ = dir_.path() + "/console.txt";
};

TEST_F(AgentProcessTest, SignalEndsTheAgentWithStatusZero) {
  for (auto [signal_number, name] :
       {std::pair{SIGTERM, "terminated"}, std::pair{SIGINT, "interrupt"}}) {
    ::unlink(log_.c_str());
    ChildProcess agent(kAgent, Args(), console_);
    ASSERT_TRUE(WaitForFileText(log_, kServing)) << ReadFile(log_) << ReadFile(console_);
    agent.Signal(signal_number);
    auto status = agent.Wait();
    ASSERT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);

    std::string log = ReadFile(log_);
    EXPECT_EQ(log.find(" === qvwebrtc.exe started at "), 19u) << log;
    EXPECT_NE(log.find("⚠️  Input shared memory not available after timeout: "),
              std::string::npos);
    EXPECT_NE(log.find("⚠️  Continuing with fallback capture engine...\n"), std::string::npos);
    EXPECT_NE(log.find("✓ Video provider initialized (will read from shared memory)\n"),
              std::string::npos);
    EXPECT_TRUE(log.ends_with(Sprintf(" Received %s signal, exiting.\n", name))) << log;
  }
}

// Without a desk start-up waits for each ring for -shm-timeout; a stop (Ctrl+C, systemctl stop)
// must not wait for that, and ends the agent as a stop does once it serves.
TEST_F(AgentProcessTest, SignalWhileWaitingForTheDeskEndsTheAgentAtOnce) {
  for (auto [signal_number, name] :
       {std::pair{SIGTERM, "terminated"}, std::pair{SIGINT, "interrupt"}}) {
    ::unlink(log_.c_str());
    std::vector<std::string> args = Args();
    args[0] = "-shm-timeout=600";
    ChildProcess agent(kAgent, args, console_);
    ASSERT_TRUE(WaitForFileText(log_, "[SHMEM] Opening shared memory by session ID: "))
        << ReadFile(log_) << ReadFile(console_);
    agent.Signal(signal_number);
    auto status = agent.Wait();
    ASSERT_TRUE(ExitedWith(status, 0)) << name << ": " << DescribeStatus(status);
    std::string log = ReadFile(log_);
    EXPECT_TRUE(log.ends_with(Sprintf(" Received %s signal, exiting.\n", name))) << log;
    EXPECT_EQ(log.find("Input shared memory not available"), std::string::npos) << log;
  }
}

// A desk user that names nobody would leave every ring refused: the deployment is wrong, and the
// agent says so instead of serving without its desk.
TEST_F(AgentProcessTest, MisnamedDeskUserEndsStartUpWithStatusOne) {
  std::vector<std::string> args = Args();
  args.push_back("-desk-user=qv-no-such-user");
  ChildProcess agent(kAgent, args, console_);
  auto status = agent.Wait();
  ASSERT_TRUE(ExitedWith(status, 1)) << DescribeStatus(status);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("❌ invalid desk-user: no user named \"qv-no-such-user\"\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[INIT] SHM initialization started"), std::string::npos) << log;
}

TEST_F(AgentProcessTest, HelpRequestIsOnlyAWarning) {
  std::vector<std::string> args = {"-shm-timeout=0", "-http-port=0",
                                   "-signaling=" + std::string(testing::kNoSignaling), "-help",
                                   "-log-file=" + log_};
  ChildProcess agent(kAgent, args, console_);
  ASSERT_TRUE(WaitForFileText(console_, kServing)) << ReadFile(console_);
  agent.Signal(SIGTERM);
  auto status = agent.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);

  // Parsing stopped at -help, so the log stayed on the console and no file was made.
  std::string console = ReadFile(console_);
  size_t usage = console.find("Usage of qvwebrtc:\n");
  size_t warning = console.find("⚠️ Flag parsing warning: flag: help requested\n");
  size_t banner = console.find("Quorvex WebRTC");
  ASSERT_NE(usage, std::string::npos) << console;
  ASSERT_NE(warning, std::string::npos) << console;
  ASSERT_NE(banner, std::string::npos) << console;
  EXPECT_LT(usage, warning);
  EXPECT_LT(warning, banner);
  EXPECT_NE(::access(log_.c_str(), F_OK), 0);
}

TEST_F(AgentProcessTest, PortInUseEndsTheAgentWithStatusZero) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  std::vector<std::string> args = Args();
  args[1] = "-http-port=" + port;
  ChildProcess agent(kAgent, args, console_);
  auto status = agent.Wait();
  ::close(listener);
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("✓ Server listening on port: " + port + "\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" listen tcp :" + port + ": bind: Address already in use, exiting.\n"))
      << log;
}

// The socket inodes among the process's open descriptors.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[") && target.ends_with("]")) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// The local addresses (hex, as /proc/net/tcp shows them) the process listens on. The agent
// takes an ephemeral port and its own sockets are told apart by inode, so nothing another
// program does with ports at the same time can confuse the test.
std::vector<std::string> ListeningAddresses(pid_t pid) {
  const std::set<std::string> inodes = SocketInodes(pid);
  std::vector<std::string> addresses;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeouts >> inode;
      if (state == "0A" && inodes.contains(inode)) {
        addresses.push_back(local.substr(0, local.find(':')));
      }
    }
  }
  return addresses;
}

// Without a token anybody who reaches the port could stream the desk and drive it.
TEST_F(AgentProcessTest, WithoutATokenTheServerListensOnLoopbackOnly) {
  struct Case {
    const char* token_option;
    std::vector<std::string> addresses;
    bool warned;
  };
  for (const Case& c :
       {Case{nullptr, {"0100007F"}, true},
        Case{"-session-token=t0ken", {"00000000000000000000000000000000"}, false}}) {
    ::unlink(log_.c_str());
    std::vector<std::string> args = Args();
    if (c.token_option) args.push_back(c.token_option);
    ChildProcess agent(kAgent, args, console_);
    ASSERT_TRUE(WaitForFileText(log_, kServing)) << ReadFile(log_) << ReadFile(console_);
    EXPECT_EQ(ListeningAddresses(agent.pid()), c.addresses) << (c.token_option ? "token" : "none");
    std::string log = ReadFile(log_);
    EXPECT_EQ(log.find("⚠️  No session token: the HTTP server listens on loopback only "
                       "(127.0.0.1)\n") != std::string::npos,
              c.warned)
        << log;
    agent.Signal(SIGTERM);
    ASSERT_TRUE(agent.Wait());
  }
}

// The agent started by a middle process that may die; this test adopts the orphan as a
// subreaper, so it can see the agent's exit status.
class OrphanedAgent {
 public:
  explicit OrphanedAgent(const std::vector<std::string>& args, const std::string& console) {
    EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    middle_ = ::fork();
    if (middle_ == 0) {
      ChildProcess agent(kAgent, args, console);
      for (;;) ::pause();
    }
  }
  // Ends the middle process however the test leaves; the agent then follows on its own.
  ~OrphanedAgent() { EndMiddle(); }

  pid_t middle() const { return middle_; }
  void EndMiddle() {
    if (::kill(middle_, SIGKILL) == 0) ::waitpid(middle_, nullptr, 0);
  }
  // The orphaned agent's wait status once it has ended; none after the deadline.
  std::optional<int> WaitForOrphan() {
    int status = 0;
    pid_t orphan = -1;
    const auto until = std::chrono::steady_clock::now() + testing::kProcessDeadline;
    while ((orphan = ::waitpid(-1, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return orphan > 0 ? std::optional<int>(status) : std::nullopt;
  }

 private:
  pid_t middle_ = -1;
};

TEST_F(AgentProcessTest, AgentEndsWhenItsParentIsGone) {
  OrphanedAgent agent(Args(), console_);
  ASSERT_TRUE(WaitForFileText(log_, Sprintf("%s%d) for liveness...", kServing, agent.middle())))
      << ReadFile(log_);
  agent.EndMiddle();

  ASSERT_TRUE(
      WaitForFileText(log_, Sprintf("🚨 Parent process %d disappeared. Exiting.\n", agent.middle())))
      << ReadFile(log_);
  auto status = agent.WaitForOrphan();
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
}

// A parent that dies while start-up waits for the desk is the one watched all the same, not
// whoever adopted the agent. The rings' names are taken by sections the agent refuses at once
// (open to everybody), so that start-up goes on only after the parent is gone.
TEST_F(AgentProcessTest, AgentEndsWhenItsParentDiedDuringStartUp) {
  std::vector<std::string> args = Args();
  args[0] = "-shm-timeout=600";
  const std::string session = args[4].substr(std::string("-session-id=").size());
  OrphanedAgent agent(args, console_);
  ASSERT_TRUE(WaitForFileText(log_, "[SHMEM] Opening shared memory by session ID: "))
      << ReadFile(log_);
  agent.EndMiddle();
  std::vector<std::string> squatted;
  for (const char* ring : {"/qvdesk_input_", "/qvdesk_capture_"}) {
    const std::string name = ring + session;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    squatted.push_back(name);
    ::fchmod(fd, 0666);
    ::close(fd);
  }

  EXPECT_TRUE(
      WaitForFileText(log_, Sprintf("🚨 Parent process %d disappeared. Exiting.\n", agent.middle())))
      << ReadFile(log_);
  auto status = agent.WaitForOrphan();
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  for (const std::string& name : squatted) ::shm_unlink(name.c_str());
}

// The TCP port on which process pid listens (the agent's ephemeral HTTP port), 0 if none.
int ListeningPort(pid_t pid) {
  std::set<std::string> sockets;
  const std::string fds = Sprintf("/proc/%d/fd", pid);
  std::error_code unlisted;  // an ended process lists none
  for (const auto& entry : std::filesystem::directory_iterator(fds, unlisted)) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream lines(Sprintf("/proc/%d/net/%s", pid, table));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, skip, inode;
      fields >> slot >> local >> remote >> state;
      for (int i = 0; i < 5; ++i) fields >> skip;
      fields >> inode;
      if (state == "0A" && sockets.contains(inode)) {
        return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
      }
    }
  }
  return 0;
}

// The port is bound after the serving line: the listener comes up on the server's thread. 0 when
// the agent ended first.
int WaitForListeningPort(const ChildProcess& agent) {
  int port = 0;
  const auto until = std::chrono::steady_clock::now() + testing::kProcessDeadline;
  while ((port = ListeningPort(agent.pid())) == 0 && !agent.Ended() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return port;
}

// The token file is what the packaged units use: its token guards the HTTP API, and a token file
// that cannot be read stops the agent before it serves anything at all.
TEST_F(AgentProcessTest, SessionTokenFileGuardsTheServerOrStopsTheAgent) {
  std::vector<std::string> args = Args();
  args.push_back("-session-token-file=" + dir_.Write("token", "s3cret\r\n"));
  {
    ChildProcess agent(kAgent, args, console_);
    ASSERT_TRUE(WaitForFileText(log_, kServing)) << ReadFile(log_) << ReadFile(console_);
    const int port = WaitForListeningPort(agent);
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    auto wrong = client.Get("/?token=wrong");
    auto right = client.Get("/?token=s3cret");
    ASSERT_TRUE(wrong && right);
    EXPECT_EQ(wrong->status, 403);
    EXPECT_NE(right->status, 403);
    agent.Signal(SIGTERM);
    EXPECT_TRUE(agent.Wait());
  }

  ::unlink(log_.c_str());
  args.back() = "-session-token-file=" + dir_.path() + "/missing";
  ChildProcess agent(kAgent, args, console_);
  auto status = agent.Wait();
  EXPECT_TRUE(ExitedWith(status, 1)) << DescribeStatus(status);
  const std::string log = ReadFile(log_);
  EXPECT_TRUE(log.ends_with(" ✗ No session token: open " + dir_.path() +
                            "/missing: No such file or directory\n"))
      << log;
  EXPECT_EQ(log.find("Server listening"), std::string::npos) << log;
}

// Nobody may be reading the console any more (a log pipe whose reader ended): each line written
// there fails, and must not end the agent by a signal, during start-up as later.
TEST_F(AgentProcessTest, ConsolePipeWithoutAReaderLeavesTheAgentServing) {
  int console[2];
  ASSERT_EQ(::pipe(console), 0);
  ::close(console[0]);
  std::vector<std::string> args = Args();
  std::erase(args, "-log-file=" + log_);
  ChildProcess agent(kAgent, args, console[1]);
  ::close(console[1]);
  const int port = WaitForListeningPort(agent);
  ASSERT_NE(port, 0) << DescribeStatus(agent.Wait(std::chrono::seconds(0)));
  httplib::Client client("127.0.0.1", port);
  EXPECT_TRUE(client.Get("/health"));

  agent.Signal(SIGTERM);
  auto status = agent.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
}

}  // namespace
}  // namespace qv::app
