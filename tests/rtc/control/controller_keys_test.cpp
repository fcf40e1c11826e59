// The controller's keyboard: the text key presses carry, typed text, and what a channel leaves
// pressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "rtc/control/controller.h"
#include "rtc/control/fake_session.h"
#include "rtc/control/resize_handshake.h"
#include "shmem/input_ring_fixture.h"
#include "shmem/reading_desk.h"
#include "shmem/shared.h"

namespace qv::rtc::control {
namespace {

using shmem::InputEvent;

class ControllerKeysTest : public ::testing::Test {
 protected:
  ControllerKeysTest() {
    auto ring = shmem::NewSharedMemoryBySessionID(desk_.session_id(), 0);
    EXPECT_TRUE(ring) << ring.error().message();
    shmem::SetLastMousePosition(0, 0);
  }
  ~ControllerKeysTest() override {
    resizes_.Stop();
    shmem::SetSharedMemory(nullptr);
    shmem::SetLastMousePosition(0, 0);
  }

  void Send(const std::string& text) { controller_.HandleText(text); }
  uint64_t Written() const { return desk_.ring().WriteIndex; }
  void Key(const char* command, int keyCode, const std::string& key) {
    Send(std::string(R"({"command":")") + command + R"(","data":{"keyCode":)" +
         std::to_string(keyCode) + R"(,"key":")" + key + R"(","code":"Whatever"}})");
  }

  struct Seen {
    uint64_t type;
    uint64_t action;
    uint64_t keyCode;
    std::string text;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> Events(uint64_t from = 0) const {
    std::vector<Seen> seen;
    for (uint64_t n = from; n < Written(); ++n) {
      InputEvent e = desk_.Event(n);
      seen.push_back({e.EventType, e.Action, e.KeyCode, std::string(e.Key)});
    }
    return seen;
  }

  qv::testing::InputRingFixture desk_;
  FakeSession session_;
  ResizeHandshake resizes_{[](int64_t, int64_t) {}, {std::chrono::milliseconds(1), 1}, [] {}};
  Controller controller_{session_, resizes_, [](std::string_view) { return Status{}; }, [](int) {}};
};

constexpr uint64_t kKey = shmem::kEventKey;
constexpr uint64_t kDown = shmem::kActionPress;
constexpr uint64_t kUp = shmem::kActionRelease;

TEST_F(ControllerKeysTest, KeyPressesCarryTheCharacterTheBrowserMade) {
  Key("keydown", 72, "H");  // an "H" with no Shift the agent knows of
  Key("keyup", 72, "H");
  Key("keydown", 48, "@");  // a French keyboard's @ on Digit0
  Key("keyup", 48, "@");
  Key("keydown", 13, "Enter");
  Key("keyup", 13, "Enter");
  EXPECT_EQ(Events(), (std::vector<Seen>{{kKey, kDown, 72, "H"},
                                         {kKey, kUp, 72, "H"},
                                         {kKey, kDown, 48, "@"},
                                         {kKey, kUp, 48, "@"},
                                         {kKey, kDown, 13, ""},
                                         {kKey, kUp, 13, ""}}));
}

TEST_F(ControllerKeysTest, AReleaseCarriesTheTextOfItsPress) {
  Key("keydown", 16, "Shift");
  Key("keydown", 49, "!");
  Key("keyup", 16, "Shift");
  Key("keyup", 49, "1");  // Shift went up first: the browser now names the key "1"
  Key("keyup", 50, "2");  // never pressed here
  EXPECT_EQ(Events(), (std::vector<Seen>{{kKey, kDown, 16, ""},
                                         {kKey, kDown, 49, "!"},
                                         {kKey, kUp, 16, ""},
                                         {kKey, kUp, 49, "!"},
                                         {kKey, kUp, 50, ""}}));
}

// The agent knows the modifiers from the key events of its own channel.
TEST_F(ControllerKeysTest, ShortcutsGoByKeyCodeAndAltGrCharactersByText) {
  Key("keydown", 17, "Control");
  Key("keydown", 65, "a");  // Control+a
  Key("keyup", 65, "a");
  Key("keydown", 18, "AltGraph");  // Windows' AltGr: Control, then the right Alt
  Key("keydown", 81, "@");         // AltGr+Q on a German keyboard
  Key("keyup", 81, "@");
  Key("keyup", 18, "Alt");
  Key("keydown", 18, "Alt");  // Control+Alt+T
  Key("keydown", 84, "t");
  Key("keyup", 84, "t");
  Key("keyup", 18, "Alt");
  Key("keyup", 17, "Control");
  Key("keydown", 65, "a");  // nothing held any more
  std::vector<Seen> events = Events();
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[1], (Seen{kKey, kDown, 65, ""}));
  EXPECT_EQ(events[4], (Seen{kKey, kDown, 81, "@"}));
  EXPECT_EQ(events[8], (Seen{kKey, kDown, 84, ""}));
  EXPECT_EQ(events[12], (Seen{kKey, kDown, 65, "a"}));
}

// The log says that keys and text arrive, never what they are.
TEST_F(ControllerKeysTest, TextIsTypedACharacterAtATimeAndNeverLogged) {
  qv::testing::LogCapture log;
  Send(R"({"command":"text","data":{"text":"\u00e9\u20ac\u00df\u65e5a\r\nb\tc\u0007"}})");
  EXPECT_EQ(Events(), (std::vector<Seen>{{kKey, kDown, 0, "\xc3\xa9"},
                                         {kKey, kUp, 0, "\xc3\xa9"},
                                         {kKey, kDown, 0, "\xe2\x82\xac"},
                                         {kKey, kUp, 0, "\xe2\x82\xac"},
                                         {kKey, kDown, 0, "\xc3\x9f"},
                                         {kKey, kUp, 0, "\xc3\x9f"},
                                         {kKey, kDown, 0, "\xe6\x97\xa5"},
                                         {kKey, kUp, 0, "\xe6\x97\xa5"},
                                         {kKey, kDown, 0, "a"},
                                         {kKey, kUp, 0, "a"},
                                         {kKey, kDown, 13, ""},  // CR LF: one Enter
                                         {kKey, kUp, 13, ""},
                                         {kKey, kDown, 0, "b"},
                                         {kKey, kUp, 0, "b"},
                                         {kKey, kDown, 9, ""},
                                         {kKey, kUp, 9, ""},
                                         {kKey, kDown, 0, "c"},
                                         {kKey, kUp, 0, "c"}}));
  EXPECT_TRUE(log.Contains("Text: 9 characters\n"));
  EXPECT_FALSE(log.Contains("\xc3\xa9"));
}

TEST_F(ControllerKeysTest, TextAboveTheLimitOrNotTextIsRefused) {
  qv::testing::LogCapture log;
  const std::string secret(Controller::kMaxTextCharacters + 1, 's');
  Send(R"({"command":"text","data":{"text":")" + secret + R"("}})");
  Send(R"({"command":"text","data":{"text":42}})");
  Send(R"({"command":"text","data":{}})");
  EXPECT_EQ(Written(), 0u);
  EXPECT_TRUE(log.Contains("✗ Text refused: 4097 characters, more than 4096 at once\n"));
  EXPECT_FALSE(log.Contains("sss"));
  const std::string text = log.Text();
  EXPECT_NE(text.find("Invalid text format\n", text.find("Invalid text format\n") + 1),
            std::string::npos);
  qv::testing::ReadingDesk reader(desk_.ring(), 2 * Controller::kMaxTextCharacters);
  Send(R"({"command":"text","data":{"text":")" + secret.substr(1) + R"("}})");
  EXPECT_EQ(reader.Join().size(), 2 * Controller::kMaxTextCharacters);  // the limit itself types
  EXPECT_FALSE(log.Contains("cut short"));
}

// A desk that reads nothing: the text stops once the ring is full, and the log says how far it got.
TEST_F(ControllerKeysTest, TextForADeskThatReadsNothingIsCutShort) {
  Controller impatient{session_,
                       resizes_,
                       [](std::string_view) { return Status{}; },
                       [](int) {},
                       KeyLogging::kHidden,
                       std::chrono::milliseconds(1)};
  qv::testing::LogCapture log;
  impatient.HandleText(R"({"command":"text","data":{"text":")" + std::string(300, 'x') + R"("}})");
  EXPECT_EQ(Written(), shmem::kInputRingSlots);
  EXPECT_EQ(desk_.ring().ReadIndex, 0u);  // nothing of the text was dropped
  EXPECT_TRUE(log.Contains(
      "✗ Text cut short: the desk read nothing for 1 ms, 128 of 300 characters typed\n"));
}

TEST_F(ControllerKeysTest, WhatTheChannelLeftPressedIsReleasedOnce) {
  Key("keydown", 16, "Shift");
  Key("keydown", 72, "H");
  Key("keydown", 65, "a");
  Key("keyup", 65, "a");
  Send(R"({"command":"mousedown","data":{"x":10,"y":20,"button":2}})");
  Send(R"({"command":"mousedown","data":{"x":10,"y":20,"button":0}})");
  Send(R"({"command":"mouseup","data":{"x":10,"y":20,"button":0}})");
  const uint64_t before = Written();
  qv::testing::LogCapture log;
  controller_.ReleaseHeld();
  controller_.ReleaseHeld();
  std::vector<Seen> released = Events(before);
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0], (Seen{kKey, kUp, 16, ""}));
  EXPECT_EQ(released[1], (Seen{kKey, kUp, 72, "H"}));
  const InputEvent button = desk_.Event(before + 2);
  EXPECT_EQ(button.EventType, uint64_t{shmem::kEventMouseButton});
  EXPECT_EQ(button.Action, kUp);
  EXPECT_EQ(button.MouseButton, 2u);  // the browser's 2 is the right button
  EXPECT_EQ(button.MouseX, 10);
  EXPECT_TRUE(log.Contains("Releasing 2 keys and 1 mouse buttons the viewer left pressed\n"));
}

TEST_F(ControllerKeysTest, TerminateReleasesWhatIsHeldFirst) {
  session_.lost = [] {};
  Key("keydown", 17, "Control");
  Send(R"({"command":"terminate"})");
  EXPECT_EQ(Events().back(), (Seen{kKey, kUp, 17, ""}));
}

}  // namespace
}  // namespace qv::rtc::control
