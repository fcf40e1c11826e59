#include "rtc/control/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "rtc/control/fake_session.h"
#include "rtc/fakes.h"
#include "shmem/events.h"
#include "shmem/input_ring_fixture.h"
#include "shmem/shared.h"

namespace qv::rtc::control {
namespace {

using shmem::InputEvent;

// A controller over a real input ring, recording its replies and the exits it asks for.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() { installRing(); }
  ~ControllerTest() override {
    resizes_.Stop();
    shmem::SetSharedMemory(nullptr);
    shmem::SetLastMousePosition(0, 0);
  }

  void installRing() {
    auto ring = shmem::NewSharedMemoryBySessionID(desk_.session_id(), 0);
    ASSERT_TRUE(ring) << ring.error().message();
    shmem::SetLastMousePosition(0, 0);
  }

  void Send(const std::string& text) { controller_.HandleText(text); }
  uint64_t Written() const { return desk_.ring().WriteIndex; }

  qv::testing::InputRingFixture desk_;
  FakeSession session_;
  std::vector<std::pair<int64_t, int64_t>> confirmed_;  // guarded by confirmedSignal_.mu
  fakes::Signal confirmedSignal_;
  ResizeHandshake resizes_{[this](int64_t w, int64_t h) {
                             {
                               std::lock_guard lock(confirmedSignal_.mu);
                               confirmed_.emplace_back(w, h);
                             }
                             confirmedSignal_.Notify();
                           },
                           {std::chrono::milliseconds(1), 50},
                           [this] {
                             {
                               std::lock_guard lock(confirmedSignal_.mu);
                               ++timeouts_;
                             }
                             confirmedSignal_.Notify();
                           }};
  int timeouts_ = 0;  // guarded by confirmedSignal_.mu
  std::vector<std::string> replies_;
  Status replyResult_;
  std::vector<int> exits_;
  Controller controller_{session_, resizes_,
                         [this](std::string_view text) {
                           replies_.emplace_back(text);
                           return replyResult_;
                         },
                         [this](int status) { exits_.push_back(status); }};
};

TEST_F(ControllerTest, MouseDownScalesFromVideoToWindowCoordinates) {
  session_.window = {1920, 1080};
  qv::testing::LogCapture log;
  Send(R"({"command":"mousedown","data":{"x":100.7,"y":50.2,"button":0}})");
  ASSERT_EQ(Written(), 2u);
  InputEvent move = desk_.Event(0), press = desk_.Event(1);
  EXPECT_EQ(move.EventType, uint64_t{shmem::kEventMouseMove});
  EXPECT_EQ(move.MouseX, 150);
  EXPECT_EQ(move.MouseY, 75);
  EXPECT_EQ(press.EventType, uint64_t{shmem::kEventMouseButton});
  EXPECT_EQ(press.Action, uint64_t{shmem::kActionPress});
  EXPECT_EQ(press.MouseButton, 1u);
  EXPECT_TRUE(log.Contains("MouseDown: button=0 at (150,75)\n"));
}

TEST_F(ControllerTest, MouseMoveRepliesWithTheDesksHitTest) {
  desk_.ring().LatestHitTest = 12;
  qv::testing::LogCapture log;
  Send(R"({"command":"mousemove","data":{"x":"640","y":"360"}})");
  ASSERT_EQ(Written(), 1u);
  EXPECT_EQ(desk_.Event(0).MouseX, 640);
  EXPECT_EQ(desk_.Event(0).MouseY, 360);
  EXPECT_TRUE(log.Contains("MouseMove: raw(640,360) scale(1.00,1.00) final(640,360)\n"));
  EXPECT_EQ(replies_, std::vector<std::string>{R"({"command":"cursor","data":{"hitTest":12}})"});
}

TEST_F(ControllerTest, RepliesCarryNoWhiteSpaceAndSortedData) {
  shmem::SetSharedMemory(nullptr);
  Send(R"({"command":"mousemove","data":{"x":1,"y":2}})");
  Send(R"({"command":"screensize"})");
  EXPECT_EQ(replies_, (std::vector<std::string>{
                          R"({"command":"cursor","data":{"hitTest":1}})",
                          R"({"command":"screensize","data":{"height":720,"mouseX":1,"mouseY":2,)"
                          R"("originalHeight":720,"originalWidth":1280,"resizeMode":"server",)"
                          R"("width":1280}})"}));
}

TEST_F(ControllerTest, ScreenSizeBeforeAnyMoveReportsTheOrigin) {
  session_.window = {1920, 1080};
  Send(R"({"command":"screensize","data":"ignored"})");
  EXPECT_EQ(replies_, std::vector<std::string>{
                          R"({"command":"screensize","data":{"height":720,"mouseX":0,"mouseY":0,)"
                          R"("originalHeight":1080,"originalWidth":1920,"resizeMode":"server",)"
                          R"("width":1280}})"});
}

TEST_F(ControllerTest, TouchMovesAreRelativeAndUnscaled) {
  session_.window = {2560, 1440};
  Send(R"({"command":"mousemove","data":{"x":50,"y":50}})");  // scaled to (100, 100)
  replies_.clear();
  Send(R"({"command":"mousetouchmove","data":{"x":"-10","y":"5"}})");
  ASSERT_EQ(Written(), 2u);
  EXPECT_EQ(desk_.Event(1).MouseX, 90);
  EXPECT_EQ(desk_.Event(1).MouseY, 105);
  EXPECT_EQ(replies_,
            std::vector<std::string>{R"({"command":"mousetouchmove","data":{"x":90,"y":105}})"});
}

// Messages that must not reach the desk at all.
TEST_F(ControllerTest, IgnoresMalformedAndUnknownCommands) {
  const char* messages[] = {
      R"({"command":"mousemove","data":{"x":"abc","y":1}})",
      R"({"command":"mousemove","data":{"x":1}})",
      R"({"command":"mousemove","data":{"x":true,"y":1}})",
      R"({"command":"mousetouchmove","data":{"x":5,"y":"5"}})",
      R"({"command":"mousetouchmove","data":{"x":"1.5","y":"5"}})",
      R"({"command":"click","data":{"button":1}})",
      R"({"command":"dblclick","data":"left"})",
      R"({"command":"wheel","data":{"button":"3"}})",
      R"({"command":"mousedown","data":[1,2]})",
      R"({"command":"ping","data":{}})",
      R"({"command":"MouseMove","data":{"x":1,"y":1}})",
      R"(not json)",
      R"({"command":7})",
  };
  for (const char* text : messages) Send(text);
  EXPECT_EQ(Written(), 0u);
  EXPECT_TRUE(replies_.empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ControllerTest, AnUndecodableMessageIsLoggedAndTheSessionGoesOn) {
  qv::testing::LogCapture log;
  Send(R"({"command":"keydown","data":{"keyCode":65}})");
  Send("{\"command\":");
  Send(R"({"data":{"keyCode":66}})");  // the record still holds "keydown"
  EXPECT_TRUE(log.Contains("✗ Invalid control message ignored: invalid JSON at byte"));
  EXPECT_TRUE(exits_.empty());
  ASSERT_EQ(Written(), 2u);
  EXPECT_EQ(desk_.Event(1).KeyCode, 66u);
}

TEST_F(ControllerTest, AMessageWithoutCommandRepeatsThePreviousOneWithItsData) {
  Send(R"({"command":"mousedown","data":{"x":10,"y":20,"button":2}})");
  Send(R"({"data":{"x":1}})");
  ASSERT_EQ(Written(), 4u);
  EXPECT_EQ(desk_.Event(2).MouseX, 1);
  EXPECT_EQ(desk_.Event(2).MouseY, 0);  // missing members count as 0
  EXPECT_EQ(desk_.Event(3).MouseButton, 1u);
}

TEST_F(ControllerTest, KeysNeedANumericKeyCode) {
  qv::testing::LogCapture log;
  Send(R"({"command":"keydown","data":{"keyCode":"65"}})");
  Send(R"({"command":"keyup","data":{}})");
  EXPECT_EQ(Written(), 0u);
  Send(R"({"command":"keydown","data":{"keyCode":65.9}})");
  Send(R"({"command":"keyup","data":{"keyCode":65}})");
  ASSERT_EQ(Written(), 2u);
  EXPECT_EQ(desk_.Event(0).KeyCode, 65u);
  EXPECT_EQ(desk_.Event(0).Action, uint64_t{shmem::kActionPress});
  EXPECT_EQ(desk_.Event(1).Action, uint64_t{shmem::kActionRelease});
  const std::string text = log.Text();
  const size_t first = text.find("Invalid keyCode format\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("Invalid keyCode format\n", first + 1), std::string::npos);
}

// Typed keys are passwords too: by default the log shows that keys arrive, not which.
TEST_F(ControllerTest, KeyLinesShowTheKeyCodeOnlyWhenAskedFor) {
  struct Case {
    KeyLogging logging;
    std::string down, up;
  } cases[] = {
      {KeyLogging::kHidden, "KeyDown\n", "KeyUp\n"},
      {KeyLogging::kCodes, "KeyDown: 80\n", "KeyUp: 80\n"},
  };
  for (const Case& c : cases) {
    Controller keys{session_, resizes_, [](std::string_view) { return Status{}; }, [](int) {},
                    c.logging};
    qv::testing::LogCapture log;
    keys.HandleText(R"({"command":"keydown","data":{"keyCode":80}})");
    keys.HandleText(R"({"command":"keyup","data":{"keyCode":80.5}})");
    EXPECT_TRUE(log.Contains(c.down)) << log.Text();
    EXPECT_TRUE(log.Contains(c.up)) << log.Text();
    if (c.logging == KeyLogging::kHidden) {
      EXPECT_FALSE(log.Contains("80")) << log.Text();
    }
  }
  ASSERT_EQ(Written(), 4u);
  EXPECT_EQ(desk_.Event(0).KeyCode, 80u);
  EXPECT_EQ(desk_.Event(1).KeyCode, 80u);
}

TEST_F(ControllerTest, ScrollCommandsWriteWheelNotches) {
  qv::testing::LogCapture log;
  Send(R"({"command":"mousescroll","data":{"direction":"down","delta":3}})");
  Send(R"({"command":"wheel","data":{"button":-2.7}})");
  ASSERT_EQ(Written(), 3u);
  const int64_t notch = static_cast<int64_t>(shmem::CreateMouseScrollEvent(0, 0, 0, 1).MouseButton);
  EXPECT_EQ(static_cast<int64_t>(desk_.Event(0).MouseButton), -5 * notch);
  EXPECT_EQ(static_cast<int64_t>(desk_.Event(1).MouseButton), 3 * notch);
  EXPECT_EQ(static_cast<int64_t>(desk_.Event(2).MouseButton), -2 * notch);
  EXPECT_TRUE(log.Contains("MouseScroll: direction=down\n"));
  EXPECT_TRUE(log.Contains("MouseScroll: delta=3\n"));
}

// A sideways turn reaches the desk only as the horizontal wheel's own kind of event, never as the
// vertical wheel's, at the pointer's last position.
TEST_F(ControllerTest, HorizontalWheelWritesItsOwnEventKind) {
  struct Case {
    const char* data;
    std::optional<int64_t> notches;  // none: nothing written
  };
  const Case cases[] = {
      {R"({"amount":1})", 1},
      {R"({"amount":-1})", -1},
      {R"({"amount":3.9})", 3},
      {R"({"amount":0.25})", 1},  // a part of a notch counts as one
      {R"({"amount":-0.5})", -1},
      {R"({"amount":1e300})", INT64_MAX / 120},  // saturates, still to the right
      {R"({"amount":0})", std::nullopt},
      {R"({"amount":"2"})", std::nullopt},
      {R"({"button":1})", std::nullopt},  // the vertical wheel's member is not an amount
      {R"({})", std::nullopt},
      {R"(2)", std::nullopt},
  };
  Send(R"({"command":"mousemove","data":{"x":30,"y":40}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const uint64_t before = Written();
    Send(std::string(R"({"command":"hwheel","data":)") + c.data + "}");
    if (!c.notches) {
      EXPECT_EQ(Written(), before);
      continue;
    }
    ASSERT_EQ(Written(), before + 1);
    const InputEvent event = desk_.Event(before);
    EXPECT_EQ(event.EventType, uint64_t{shmem::kEventHorizontalWheel});
    EXPECT_EQ(static_cast<int64_t>(event.MouseButton), *c.notches * 120);
    EXPECT_EQ(event.Action,
              uint64_t{*c.notches > 0 ? shmem::kActionWheelRight : shmem::kActionWheelLeft});
    EXPECT_EQ(event.MouseX, 30);
    EXPECT_EQ(event.MouseY, 40);
  }
}

TEST_F(ControllerTest, BrowserTextNeverForgesLogLines) {
  qv::testing::LogCapture log;
  // In this raw string \n is a JSON escape, so the controller receives a real line break. The log
  // must show it as a backslash and an n, which is what the raw string in the last check looks
  // for.
  Send(R"({"command":"mousescroll","data":{"direction":"up\n2026/01/01 00:00:00 ✓ forged"}})");
  Send(R"({"command":"click","data":{"button":"left\r\nforged"}})");
  EXPECT_FALSE(log.Contains("\n2026/01/01 00:00:00 ✓ forged"));
  EXPECT_FALSE(log.Contains("\nforged"));
  EXPECT_TRUE(log.Contains(R"(MouseScroll: direction=up\n2026/01/01)"));
}

TEST_F(ControllerTest, ClickLogsItsDataAndClicksTheNamedButton) {
  qv::testing::LogCapture log;
  Send(R"({"command":"click","data":{"button":"right"}})");
  Send(R"({"command":"click","data":5})");
  Send(R"({"command":"dblclick","data":{"button":"left"}})");
  EXPECT_TRUE(log.Contains(R"(Click command data: {"button":"right"})"));
  EXPECT_TRUE(log.Contains("Click command data: {}\n"));
  ASSERT_EQ(Written(), 4u);
  EXPECT_EQ(desk_.Event(0).MouseButton, 2u);
  EXPECT_EQ(desk_.Event(2).MouseButton, 1u);
}

struct ResizeCase {
  const char* data;
  const char* logged;      // nullptr: nothing logged
  uint32_t width, height;  // requested of the desk; 0: nothing requested
};

TEST_F(ControllerTest, ResizeRequestsWithinBoundsReachTheDesk) {
  const ResizeCase cases[] = {
      {R"({"width":"1024","height":768})",
       "✓ Dynamic Resize requested by client: 1024x768 (Responsive/Tablet/Mobile)", 1024, 768},
      {R"({"width":480,"height":320})", "requested by client: 480x320", 480, 320},
      {R"({"width":3840,"height":2160})", "requested by client: 3840x2160", 3840, 2160},
      {R"({"width":1000.9,"height":"700.5"})", "requested by client: 1000x700", 1000, 700},
      {R"({"width":479,"height":600})", "⚠ Resize request below minimum: 479x600 (min 480x320)", 0,
       0},
      {R"({"width":3841,"height":2000})",
       "⚠ Resize request out of bounds: 3841x2000 (max 3840x2160)", 0, 0},
      {R"({"width":0,"height":500})", nullptr, 0, 0},
      {R"({"width":"wide","height":500})", nullptr, 0, 0},
      {R"({"width":[800],"height":500})", nullptr, 0, 0},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.data);
    const uint32_t before = desk_.ring().ResizeCounter;
    qv::testing::LogCapture log;
    Send(std::string(R"({"command":"resize","data":)") + c.data + "}");
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "");
    }
    if (c.width == 0) {
      EXPECT_EQ(desk_.ring().ResizeCounter, before);
      continue;
    }
    EXPECT_EQ(desk_.ring().ResizeCounter, before + 1);
    EXPECT_EQ(desk_.ring().RequestedWidth, c.width);
    EXPECT_EQ(desk_.ring().RequestedHeight, c.height);
  }
}

TEST_F(ControllerTest, ResizeWithoutAnInputRingOnlyLogsTheRequest) {
  shmem::SetSharedMemory(nullptr);
  qv::testing::LogCapture log;
  Send(R"({"command":"resize","data":{"width":800,"height":600}})");
  EXPECT_TRUE(log.Contains("requested by client: 800x600"));
  EXPECT_EQ(desk_.ring().ResizeCounter, 0u);
}

TEST_F(ControllerTest, AnAcknowledgedResizeIsConfirmedWithItsSize) {
  Send(R"({"command":"resize","data":{"width":800,"height":600}})");
  desk_.ring().ResizeAck = desk_.ring().ResizeCounter;
  ASSERT_TRUE(confirmedSignal_.WaitFor([&] { return !confirmed_.empty(); }));
  std::lock_guard lock(confirmedSignal_.mu);
  EXPECT_EQ(confirmed_, (std::vector<std::pair<int64_t, int64_t>>{{800, 600}}));
}

TEST_F(ControllerTest, AnUnacknowledgedResizeTimesOut) {
  qv::testing::LogCapture log;
  Send(R"({"command":"resize","data":{"width":800,"height":600}})");
  ASSERT_TRUE(confirmedSignal_.WaitFor([&] { return timeouts_ == 1; }));
  EXPECT_TRUE(confirmed_.empty());
  EXPECT_TRUE(log.Contains("⚠ Resize acknowledgment timeout!\n"));
}

// The desk carries out the newest request only; the older wait must not re-initialise the
// stream with its stale size.
TEST_F(ControllerTest, OnlyTheNewestOfOverlappingResizesIsConfirmed) {
  Send(R"({"command":"resize","data":{"width":800,"height":600}})");
  Send(R"({"command":"resize","data":{"width":1024,"height":768}})");
  Send(R"({"command":"resize","data":{"width":640,"height":480}})");
  desk_.ring().ResizeAck = desk_.ring().ResizeCounter;
  ASSERT_TRUE(confirmedSignal_.WaitFor([&] { return !confirmed_.empty(); }));
  resizes_.Stop();
  std::lock_guard lock(confirmedSignal_.mu);
  EXPECT_EQ(confirmed_, (std::vector<std::pair<int64_t, int64_t>>{{640, 480}}));
}

// Every message is counted once by its command, known or not, and one that cannot be read as
// none; a known command is counted whether or not its data lets it act.
TEST_F(ControllerTest, CountsEachMessageByItsCommand) {
  qv::testing::LogCapture log;
  Send(R"({"command":"request_keyframe"})");
  Send(R"({"command":"mousemove","data":"not an object"})");
  Send(R"({"command":"launch-missiles"})");
  Send("not json");
  Send(R"({"command":7})");
  EXPECT_EQ(session_.commands,
            (std::vector<std::string>{"request_keyframe", "mousemove", "launch-missiles", "", ""}));
}

TEST_F(ControllerTest, RequestKeyFrameGoesToTheStreamer) {
  Send(R"({"command":"request_keyframe"})");
  EXPECT_EQ(session_.keyFrames, 1);
}

TEST_F(ControllerTest, TerminateClosesAndRunsTheLostConnectionCallback) {
  int lost = 0;
  session_.lost = [&] { ++lost; };
  qv::testing::LogCapture log;
  Send(R"({"command":"terminate"})");
  EXPECT_EQ(session_.closes, 1);
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(log.Contains("🛑 [DEBUG] Current p.onConnectionLost handler is nil? false\n"));
  EXPECT_TRUE(log.Contains("🛑 [DEBUG] PeerConnection closed successfully\n"));
  EXPECT_TRUE(log.Contains("🛑 [DEBUG] Invoking onConnectionLost callback...\n"));
}

TEST_F(ControllerTest, TerminateWithoutACallbackEndsTheProcessWithStatusZero) {
  qv::testing::LogCapture log;
  Send(R"({"command":"terminate"})");
  EXPECT_EQ(session_.closes, 1);
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(log.Contains("🛑 [DEBUG] Current p.onConnectionLost handler is nil? true\n"));
  EXPECT_TRUE(log.Contains("CRITICAL: onConnectionLost callback is NIL! Using FAILSAFE exit."));
}

TEST_F(ControllerTest, LostRepliesThatMustArriveEndTheProcessWithStatusOne) {
  replyResult_ = Fail("data channel is not open");
  Send(R"({"command":"mousemove","data":{"x":1,"y":1}})");
  EXPECT_TRUE(exits_.empty());  // a lost pointer shape is corrected by the next move
  Send(R"({"command":"screensize"})");
  Send(R"({"command":"mousetouchmove","data":{"x":"1","y":"1"}})");
  EXPECT_EQ(exits_, (std::vector<int>{1, 1}));
}

// Without a fixture: the child process ends before any destructor could remove a ring.
TEST(ControllerDeathTest, TheFailSafeExitEndsTheRealProcess) {
  // This style runs the test binary afresh for the child instead of continuing from a plain fork,
  // which matters when the parent may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The controller gets no exit function here, so its default one must really end the child. If it
  // returned, abort would end the child with a signal and the check for exit code 0 would fail.
  EXPECT_EXIT(
      {
        FakeSession session;
        ResizeHandshake resizes([](int64_t, int64_t) {});
        Controller real(session, resizes, [](std::string_view) { return Status{}; });
        real.HandleText(R"({"command":"terminate"})");
        std::abort();  // not reached when the exit works
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::rtc::control
