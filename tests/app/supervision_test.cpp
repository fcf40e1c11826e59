#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "app/exit_queue.h"
#include "app/failure_handler.h"
#include "app/parent_monitor.h"
#include "app/parent_process.h"
#include "app/signal_watcher.h"
#include "common/log_capture.h"
#include "common/strings.h"

namespace qv::app {
namespace {

// The id of a process that has ended and been reaped.
pid_t EndedProcessId() {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, so the child cannot
  // print test output a second time. The waitpid that follows matters too: an unreaped child is a
  // zombie whose id still exists.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ExitQueueTest, SecondEntryNeverBlocksAndFirstDecides) {
  ExitQueue exits;
  EXPECT_TRUE(exits.Offer(Error("http: Server closed")));
  // Accepted although nothing has called Wait yet, so two entries fit; the third is refused at
  // once instead of blocking.
  EXPECT_TRUE(exits.Offer(Error("Received interrupt signal")));
  // While the main thread is handling the first entry, a further producer is not held up.
  EXPECT_FALSE(exits.Offer(Error("Received terminated signal")));
  EXPECT_EQ(exits.Wait().message(), "http: Server closed");
}

TEST(SignalWatcherTest, NamesSignalsAsTheExitLineShowsThem) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
}

TEST(ParentMonitorTest, ProcessIsRunningUntilItIsGone) {
  EXPECT_TRUE(isProcessRunning(::getpid()));
  pid_t ended = EndedProcessId();
  EXPECT_FALSE(isProcessRunning(ended));
  // Fatal on purpose, because the next line reads the error, which exists only when the lookup
  // failed.
  ASSERT_FALSE(FindProcess(ended));
  EXPECT_EQ(FindProcess(ended).error().message(), "No such process");
}

TEST(ParentMonitorTest, NoParentToWatchStartsNothingSilently) {
  // 1 is init, which adopts orphans, and 0 and -1 do not name a single process for kill, so none
  // of the three is a parent to watch.
  for (pid_t parent : {1, 0, -1}) {
    testing::LogCapture log;
    ParentMonitor monitor({.parent = parent, .probe = [](pid_t) -> bool { throw 0; }});
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(log.Text(), "");
  }
}

TEST(ParentMonitorTest, ParentThatCannotBeFoundIsLoggedAndNotWatched) {
  testing::LogCapture log;
  pid_t ended = EndedProcessId();
  ParentMonitor monitor({.parent = ended});
  EXPECT_FALSE(monitor.monitoring());
  EXPECT_TRUE(
      log.Contains(Sprintf("⚠️ Could not find parent process %d: No such process\n", ended)))
      << log.Text();
}

TEST(ParentMonitorTest, ParentThatEndsEndsTheProcess) {
  testing::LogCapture log;
  // Declared before the monitor, as probes is: the lambdas hold references to both, and locals are
  // destroyed in reverse order, so the monitor goes first.
  std::promise<void> ended;
  int probes = 0;
  // The test's own id makes the parent findable at the start, while the probe fakes its end: calls
  // 1 and 2 return true, call 3 returns false.
  ParentMonitor monitor({.parent = ::getpid(),
                         .interval = std::chrono::milliseconds(1),
                         .probe = [&](pid_t) { return ++probes < 3; },
                         .end_process = [&] { ended.set_value(); }});
  EXPECT_TRUE(monitor.monitoring());
  ended.get_future().wait();
  // Safe to read without a lock, since set_value on the monitor thread comes after the last probe
  // and the wait above synchronises with it.
  EXPECT_EQ(probes, 3);
  std::string text = log.Text();
  size_t watching =
      text.find(Sprintf("✓ Monitoring parent process (PID: %d) for liveness...\n", ::getpid()));
  // The text was taken right after the promise was set, so this line has to be logged before
  // end_process is called.
  size_t gone = text.find(Sprintf("🚨 Parent process %d disappeared. Exiting.\n", ::getpid()));
  ASSERT_NE(watching, std::string::npos) << text;
  ASSERT_NE(gone, std::string::npos) << text;
  EXPECT_LT(watching, gone);
}

TEST(ParentMonitorTest, FailureInsideTheMonitorStopsOnlyTheMonitoring) {
  testing::LogCapture log;
  std::promise<void> probed;
  bool ended = false;
  {
    ParentMonitor monitor({.parent = ::getpid(),
                           .interval = std::chrono::milliseconds(1),
                           .probe = [&](pid_t) -> bool {
                             probed.set_value();
                             throw std::runtime_error("probe broke");
                           },
                           .end_process = [&] { ended = true; }});
    // Without this wait the monitor could be destroyed before its first probe, and there would be
    // no failure to observe.
    probed.get_future().wait();
  }  // joins the monitor thread
  EXPECT_FALSE(ended);
  EXPECT_TRUE(log.Contains("probe broke")) << log.Text();
}

TEST(ParentProcessTest, LivingParentIsRunning) {
  ParentProcess parent = ParentProcess::Record();
  EXPECT_EQ(parent.pid(), ::getppid());
  EXPECT_TRUE(parent.Found());
  EXPECT_TRUE(parent.Running());
}

// What a grandchild's record of its parent (a middle process) says once that parent has ended:
// the test, the middle's parent, checks it only after the middle has ended, and reaps it first
// or leaves it a zombie. The grandchild records before the middle may end.
bool RunningAfterTheParentEnded(bool reaped) {
  int recorded[2], check[2], answer[2];
  if (::pipe(recorded) != 0 || ::pipe(check) != 0 || ::pipe(answer) != 0) return true;
  char byte = 0;
  pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      ParentProcess parent = ParentProcess::Record();
      (void)!::write(recorded[1], "r", 1);
      (void)!::read(check[0], &byte, 1);
      (void)!::write(answer[1], parent.Running() ? "y" : "n", 1);
      ::_exit(0);
    }
    (void)!::read(recorded[0], &byte, 1);
    ::_exit(0);
  }
  siginfo_t ended{};
  ::waitid(P_PID, middle, &ended, WEXITED | (reaped ? 0 : WNOWAIT));
  (void)!::write(check[1], "c", 1);
  (void)!::read(answer[0], &byte, 1);
  if (!reaped) ::waitpid(middle, nullptr, 0);
  for (int fd : {recorded[0], recorded[1], check[0], check[1], answer[0], answer[1]}) ::close(fd);
  return byte != 'n';
}

TEST(ParentProcessTest, ParentThatEndedIsGoneReapedOrNot) {
  for (bool reaped : {false, true}) {
    EXPECT_FALSE(RunningAfterTheParentEnded(reaped)) << (reaped ? "reaped" : "a zombie");
  }
}

TEST(FailureHandlerTest, EscapedFailureIsLoggedWithABoundedStackTrace) {
  testing::LogCapture log;
  RunWithFailureHandler([] { throw std::runtime_error("boom"); });
  std::string text = log.Text();
  EXPECT_NE(text.find(" PANIC: boom\n"), std::string::npos) << text;
  size_t trace = text.find(" Stack trace:\n");
  ASSERT_NE(trace, std::string::npos) << text;
  // 14 is the length of " Stack trace:\n", so what remains starts at the trace itself.
  std::string trace_text = text.substr(trace + 14);
  EXPECT_FALSE(trace_text.empty());
  EXPECT_LE(trace_text.size(), kStackTraceLimit + 1);  // and the line end
}

TEST(FailureHandlerTest, QuietWhenNothingFails) {
  testing::LogCapture log;
  bool ran = false;
  RunWithFailureHandler([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(log.Text(), "");
}

TEST(FailureHandlerTest, StackTraceIsCutToTheLimit) {
  EXPECT_LE(StackTrace(40).size(), 40u);
  EXPECT_FALSE(StackTrace().empty());
}

}  // namespace
}  // namespace qv::app
