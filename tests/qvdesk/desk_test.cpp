#include "qvdesk/desk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sections.h"
#include "shmem/frame_layout.h"
#include "shmem/shared.h"

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace qv::desk {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Maps each section by name and lets go of it at once, so the check itself keeps nothing open.
bool AllSectionsExist(const SectionNames& names) {
  return testing::MapExisting(names.capture) && testing::MapExisting(names.input) &&
         testing::MapExisting(names.audio);
}

// Not the opposite of AllSectionsExist: with one or two sections present both are false, so a
// partial cleanup is caught.
bool NoSectionExists(const SectionNames& names) {
  return !testing::MapExisting(names.capture) && !testing::MapExisting(names.input) &&
         !testing::MapExisting(names.audio);
}

TEST(DeskTest, RefusesAnUnsafeSessionId) {
  DeskOptions options;
  // The session id becomes part of the section names, so one with a path in it has to be refused.
  options.session_id = "../etc";
  EXPECT_FALSE(Desk::Create(options));
}

// The agent's side of a resize: request, wait for the acknowledgement, then reopen the ring.
TEST(DeskTest, AcknowledgesAResizeOnlyOnceTheNewRingExists) {
  DeskOptions options = testing::SmallDeskOptions();
  SectionNames names = SectionNamesFor(options.session_id);
  {
    auto desk = Desk::Create(options);
    ASSERT_TRUE(desk) << desk.error().message();
    (*desk)->Start();

    shmem::SharedMemory agent(names.input, options.session_id, testing::MapExisting(names.input));
    agent.RequestResize(640, 480);
    ASSERT_TRUE(Eventually([&] { return agent.IsResizeAcknowledged(); }));
    shmem::Mapping ring = testing::MapExisting(names.capture);
    ASSERT_TRUE(ring);
    auto control = testing::ReadAt<shmem::FrameOutputControl>(ring, 0);
    EXPECT_EQ(control.Magic, shmem::kFrameMagic);
    EXPECT_EQ(control.FrameWidth, 640u);
    EXPECT_EQ(control.FrameHeight, 480u);
    EXPECT_GE(control.WriteIndex, 1);
    EXPECT_TRUE(Eventually([&] {
      return testing::ReadAt<int64_t>(ring, offsetof(shmem::FrameOutputControl, WriteIndex)) > 2;
    }));  // and frames keep coming into the new ring
  }
  EXPECT_TRUE(NoSectionExists(names));
}

// An agent in the desk's group shares the sections; the resized frame ring is shared alike.
TEST(DeskTest, SharedGroupSectionsAreReadableAndWritableByTheGroupAlone) {
  const mode_t old_umask = ::umask(077);
  for (auto [shared, mode] : {std::pair{false, 0600}, {true, 0660}}) {
    DeskOptions options = testing::SmallDeskOptions();
    options.shared_group = shared;
    SectionNames names = SectionNamesFor(options.session_id);
    auto desk = Desk::Create(options);
    ASSERT_TRUE(desk) << desk.error().message();
    for (const std::string& name : {names.capture, names.input, names.audio}) {
      EXPECT_EQ(testing::SectionMode(name), mode_t(mode)) << name;
    }
    (*desk)->Start();
    shmem::SharedMemory agent(names.input, options.session_id, testing::MapExisting(names.input));
    agent.RequestResize(640, 480);
    ASSERT_TRUE(Eventually([&] { return agent.IsResizeAcknowledged(); }));
    EXPECT_EQ(testing::SectionMode(names.capture), mode_t(mode)) << "after the resize";
  }
  ::umask(old_umask);
}

// A section made before the desk by another user (a squatter waiting for the agent's input) stops
// the desk; its own leftovers of an earlier run are replaced.
TEST(DeskTest, RefusesSectionsOfAnotherUserAndReplacesItsOwnLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a section of another user needs root";
  DeskOptions options = testing::SmallDeskOptions();
  SectionNames names = SectionNamesFor(options.session_id);
  for (const std::string& name : {names.capture, names.input, names.audio}) {
    ASSERT_TRUE(shmem::CreateSection(name, 4096));  // a crashed run's
  }
  ASSERT_TRUE(shmem::UnlinkSection(names.input));
  const std::string posix_input = testing::SquatSection(names.input, 4242);
  ASSERT_FALSE(posix_input.empty());

  auto squatted = Desk::Create(options);
  ASSERT_FALSE(squatted);
  EXPECT_EQ(squatted.error().message(),
            "create input ring: section " + posix_input +
                " exists and belongs to uid 4242, not to this desk's user (uid 0): refusing to "
                "reuse it");
  EXPECT_TRUE(shmem::OpenSection(names.input, shmem::Access::kReadOnly))
      << "the squatter's section is left alone";

  ASSERT_TRUE(shmem::UnlinkSection(names.input));
  auto desk = Desk::Create(options);
  ASSERT_TRUE(desk) << desk.error().message();
  shmem::Mapping ring = testing::MapExisting(names.capture);
  EXPECT_EQ(testing::ReadAt<shmem::FrameOutputControl>(ring, 0).FrameWidth, 320u);
}

// Starts a program with its standard output discarded and standard error left alone. Returns its
// process id, or -1 when it could not be started. The caller has to collect the child with
// WaitForExit.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn wants char* entries. They point into args, which outlives the call, and the list
  // must end with a null pointer.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The exit status, or -1 when the process did not end in time (it is then killed).
int WaitForExit(pid_t pid) {
  int status = 0;
  // WNOHANG returns 0 while the child runs, which makes this a poll. After a timeout the child is
  // killed and then waited for, so that no zombie is left.
  if (!Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // A death by signal also gives -1, which no real exit status can equal, as those run from 0 to
  // 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DeskProcessTest, ServesUntilTerminatedThenRemovesItsSections) {
  std::string session_id = testing::UniqueSessionId();
  SectionNames names = SectionNamesFor(session_id);
  pid_t pid = Spawn({QVDESK_PATH, "--session-id", session_id, "--width", "320", "--height", "240"});
  ASSERT_GT(pid, 0);
  // The signal must not be sent before the sections exist, or their absence at the end would prove
  // nothing.
  EXPECT_TRUE(Eventually([&] { return AllSectionsExist(names); }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_TRUE(NoSectionExists(names));
}

// Status 2 means that the command line was wrong and 1 that the desk could not be made. "bad/id"
// is a well-formed argument which the desk itself refuses, hence 1.
TEST(DeskProcessTest, ExitStatusTellsBadUsageFromFailure) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{QVDESK_PATH, "--help"}, 0},
      {{QVDESK_PATH}, 2},
      {{QVDESK_PATH, "--session-id", "a", "--fps", "fast"}, 2},
      {{QVDESK_PATH, "--session-id", "bad/id"}, 1},
  };
  for (const Case& c : cases) {
    pid_t pid = Spawn(c.args);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForExit(pid), c.status) << c.args.back();
  }
}

}  // namespace
}  // namespace qv::desk
