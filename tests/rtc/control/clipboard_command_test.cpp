// The "clipboard" control command: the page's text, whole or in pieces, goes to the desk's
// clipboard; what is missing, mistyped or too large goes nowhere, and its text is never logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "rtc/control/controller.h"
#include "shmem/clipboard_layout.h"

namespace qv::rtc::control {
namespace {

class RecordingClipboard final : public DeskClipboard {
 public:
  void FromViewer(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

class ClipboardSession final : public Session {
 public:
  const void* Identity() override { return this; }
  Point WindowSize() const override { return {1280, 720}; }
  Point VideoSize() const override { return {1280, 720}; }
  void RequestKeyFrame() override {}
  Status ClosePeerConnection() override { return {}; }
  std::function<void()> LostConnectionCallback() override { return {}; }
  DeskClipboard* Clipboard() override { return desk; }

  DeskClipboard* desk = nullptr;
};

class ClipboardCommandTest : public ::testing::Test {
 protected:
  ClipboardCommandTest() { session_.desk = &desk_; }
  ~ClipboardCommandTest() override { resizes_.Stop(); }

  void Send(const std::string& text) { controller_.HandleText(text); }

  RecordingClipboard desk_;
  ClipboardSession session_;
  ResizeHandshake resizes_{[](int64_t, int64_t) {}};
  std::vector<std::string> replies_;
  Controller controller_{session_, resizes_, [this](std::string_view text) -> Status {
                           replies_.emplace_back(text);
                           return {};
                         }};
};

TEST_F(ClipboardCommandTest, TheTextGoesToTheDeskWholeOrJoinedFromItsPieces) {
  Send(R"({"command":"clipboard","data":{"text":"Grüße"}})");
  Send(R"({"command":"clipboard","data":{"text":"one ","more":true}})");
  Send(R"({"command":"clipboard","data":{"text":"two ","more":true}})");
  Send(R"({"command":"clipboard","data":{"text":"three","more":false}})");
  Send(R"({"command":"clipboard","data":{"text":""}})");
  EXPECT_EQ(desk_.texts, (std::vector<std::string>{"Grüße", "one two three", ""}));
  EXPECT_TRUE(replies_.empty());
}

TEST_F(ClipboardCommandTest, ACommandWithoutTextDoesNothing) {
  for (const char* message : {
           R"({"command":"clipboard","data":{}})",
           R"({"command":"clipboard","data":{"text":42}})",
           R"({"command":"clipboard","data":"text"})",
           R"({"command":"clipboard"})",
       }) {
    Send(message);
    EXPECT_TRUE(desk_.texts.empty()) << message;
  }
}

TEST_F(ClipboardCommandTest, PiecesAboveTheLimitAreRefusedWithoutTheirText) {
  const std::string piece(shmem::kClipboardMaxBytes / 2, 's');
  qv::testing::LogCapture log;
  for (int i = 0; i < 2; ++i) {
    Send(R"({"command":"clipboard","data":{"more":true,"text":")" + piece + R"("}})");
  }
  Send(R"({"command":"clipboard","data":{"text":"!"}})");
  EXPECT_TRUE(desk_.texts.empty());
  EXPECT_TRUE(
      log.Contains("[CLIPBOARD] Refused from the viewer: clipboard text of 1048577 bytes "
                   "is above the limit"));
  EXPECT_FALSE(log.Contains("sss"));
}

TEST_F(ClipboardCommandTest, TextThatIsNotUtf8IsRefusedWithoutIt) {
  qv::testing::LogCapture log;
  Send("{\"command\":\"clipboard\",\"data\":{\"text\":\"pass\xff\"}}");
  EXPECT_TRUE(desk_.texts.empty());
  EXPECT_TRUE(log.Contains("Invalid control message ignored")) << log.Text();
  EXPECT_FALSE(log.Contains("pass"));
}

TEST_F(ClipboardCommandTest, WithoutTheDesksClipboardNothingHappens) {
  session_.desk = nullptr;
  Send(R"({"command":"clipboard","data":{"text":"lost"}})");
  EXPECT_TRUE(desk_.texts.empty());
}

}  // namespace
}  // namespace qv::rtc::control
