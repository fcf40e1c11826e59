// The relay on a real clipboard section that the test makes as a desk would, with fake control
// channels: the desk's texts reach every live channel (the desk side waits for the relay's
// acknowledgment, so nothing here polls), the page's texts reach the desk's mailbox, and what must
// not pass is refused with a log line that never holds the text.
#include "rtc/control/clipboard_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/log_capture.h"
#include "shmem/change_wait.h"
#include "shmem/clipboard_layout.h"
#include "shmem/clipboard_open.h"
#include "shmem/mapped_field.h"
#include "shmem/test_sections.h"

namespace qv::rtc::control {
namespace {

using namespace std::chrono_literals;
using shmem::ClipboardDirection;

// A control channel that records what it was sent; failing, it refuses every send.
struct FakeChannel {
  Status Send(std::string_view message) {
    std::lock_guard lock(mu);
    ++sends;
    if (failing) return Fail("data channel control is closed");
    auto data = nlohmann::json::parse(message)["data"];
    pending += data["text"].get<std::string>();
    if (!data.contains("more")) texts.push_back(std::exchange(pending, {}));
    return {};
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu);
    return texts;
  }

  std::mutex mu;
  std::vector<std::string> texts;  // guarded by mu
  std::string pending;             // guarded by mu
  int sends = 0;                   // guarded by mu
  bool failing = false;            // guarded by mu
};

class ClipboardRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = qv::testing::UniqueSessionId();
    auto created = shmem::CreateSection(shmem::ClipboardSectionName(session_),
                                        sizeof(shmem::ClipboardSection));
    ASSERT_TRUE(created) << created.error().message();
    uint8_t* base = created->data();
    QV_MAPPED_FIELD(base, shmem::ClipboardHeader, MaxBytes).store(shmem::kClipboardMaxBytes);
    QV_MAPPED_FIELD(base, shmem::ClipboardHeader, Magic).store(shmem::kClipboardMagic);
    desk_section_ = std::make_shared<const shmem::Mapping>(std::move(*created));
    to_agent_ =
        std::make_unique<shmem::ClipboardWriter>(desk_section_, ClipboardDirection::kToAgent);
  }
  void TearDown() override { (void)shmem::UnlinkSection(shmem::ClipboardSectionName(session_)); }

  std::unique_ptr<ClipboardRelay> Open() {
    return ClipboardRelay::Open(session_, qv::testing::CountingHooks().Hooks());
  }
  // What the desk does with a copy: publishes it and waits until the relay has handed it on.
  void DeskCopies(std::string_view text) {
    auto sequence = to_agent_->Publish(text);
    ASSERT_TRUE(sequence) << sequence.error().message();
    ASSERT_TRUE(to_agent_->WaitTaken(*sequence, 1min)) << "the relay never took the text";
  }
  std::shared_ptr<const ClipboardRelay::Send> Attach(ClipboardRelay& relay, FakeChannel& channel) {
    return relay.Attach([&channel](std::string_view message) { return channel.Send(message); });
  }

  std::string session_;
  std::shared_ptr<const shmem::Mapping> desk_section_;
  std::unique_ptr<shmem::ClipboardWriter> to_agent_;
};

TEST_F(ClipboardRelayTest, TheDesksTextReachesEveryLiveChannel) {
  std::unique_ptr<ClipboardRelay> relay = Open();
  FakeChannel first, second, gone;
  auto a = Attach(*relay, first);
  auto b = Attach(*relay, second);
  Attach(*relay, gone).reset();  // its channel has closed with its connection
  const std::string large(shmem::kClipboardMaxBytes, 'L');
  qv::testing::LogCapture log;
  DeskCopies("copied on the desk");
  DeskCopies(large);
  for (FakeChannel* channel : {&first, &second}) {
    auto texts = channel->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "copied on the desk");
    EXPECT_TRUE(texts[1] == large) << "1 MiB in pieces";
  }
  EXPECT_TRUE(gone.Texts().empty());
  EXPECT_TRUE(log.Contains("[CLIPBOARD] 18 bytes from the desk to 2 viewer(s)"));
  EXPECT_FALSE(log.Contains("copied on the desk"));
}

TEST_F(ClipboardRelayTest, WhatTheDeskHadCopiedBeforeTheAgentStartedIsNotSent) {
  ASSERT_TRUE(to_agent_->Publish("from an earlier agent's time"));
  std::unique_ptr<ClipboardRelay> relay = Open();
  FakeChannel channel;
  auto attached = Attach(*relay, channel);
  DeskCopies("new");
  EXPECT_EQ(channel.Texts(), std::vector<std::string>{"new"});
}

TEST_F(ClipboardRelayTest, AChannelThatFailsIsDropped) {
  std::unique_ptr<ClipboardRelay> relay = Open();
  FakeChannel closed, open;
  closed.failing = true;
  auto a = Attach(*relay, closed);
  auto b = Attach(*relay, open);
  qv::testing::LogCapture log;
  DeskCopies("one");
  DeskCopies("two");
  EXPECT_EQ(open.Texts(), (std::vector<std::string>{"one", "two"}));
  std::lock_guard lock(closed.mu);
  EXPECT_EQ(closed.sends, 1) << "offered the second text too";
  EXPECT_TRUE(log.Contains("Not sent to a viewer: data channel control is closed"));
}

// A desk that breaks the rules: the relay refuses its text and goes on with the next.
TEST_F(ClipboardRelayTest, ADesksTextThatIsNotUtf8IsRefused) {
  std::unique_ptr<ClipboardRelay> relay = Open();
  FakeChannel channel;
  auto attached = Attach(*relay, channel);
  qv::testing::LogCapture log;
  uint8_t* box = desk_section_->data() + shmem::MailboxOffset(ClipboardDirection::kToAgent);
  std::memcpy(box + offsetof(shmem::ClipboardMailbox, Text), "secret\xff", 7);
  QV_MAPPED_FIELD(box, shmem::ClipboardMailbox, Length).store(7);
  QV_MAPPED_FIELD(box, shmem::ClipboardMailbox, Sequence).store(2, std::memory_order_release);
  shmem::WakeWaiters(box);
  ASSERT_TRUE(to_agent_->WaitTaken(2, 1min)) << "the relay never looked at the text";
  DeskCopies("good");
  EXPECT_EQ(channel.Texts(), std::vector<std::string>{"good"});
  EXPECT_TRUE(log.Contains("Refused from the desk: clipboard text of 7 bytes is not well-formed"));
  EXPECT_FALSE(log.Contains("secret"));
}

TEST_F(ClipboardRelayTest, TheViewersTextReachesTheDeskBeforeFromViewerReturns) {
  std::unique_ptr<ClipboardRelay> relay = Open();
  shmem::ClipboardReader to_desk(desk_section_, ClipboardDirection::kToDesk);
  std::optional<std::string> taken;
  std::thread desk([&] {
    for (;;) {
      auto read = to_desk.Read();
      if (read && *read) {
        taken = (*read)->text;
        to_desk.Ack((*read)->sequence);
        return;
      }
      to_desk.Wait(1min);
    }
  });
  qv::testing::LogCapture log;
  relay->FromViewer("pasted in the browser");
  desk.join();
  EXPECT_EQ(taken, "pasted in the browser");
  EXPECT_TRUE(log.Contains("[CLIPBOARD] 21 bytes from the viewer to the desk"));

  relay->FromViewer("not \xff UTF-8");
  EXPECT_TRUE(log.Contains("Refused from the viewer: clipboard text is not well-formed UTF-8"));
  EXPECT_FALSE(*to_desk.Read()) << "published anyway";
}

TEST_F(ClipboardRelayTest, WithoutASectionTheRelayDoesNothing) {
  qv::testing::LogCapture log;
  auto relay =
      ClipboardRelay::Open("no_such_session_" + session_, qv::testing::CountingHooks().Hooks());
  EXPECT_TRUE(log.Contains("[CLIPBOARD] No clipboard with the desk: open "));
  FakeChannel channel;
  auto attached = Attach(*relay, channel);
  relay->FromViewer("nowhere to go");
  EXPECT_TRUE(channel.Texts().empty());
}

TEST_F(ClipboardRelayTest, ASectionThatIsNoClipboardIsRefused) {
  uint8_t* base = desk_section_->data();
  QV_MAPPED_FIELD(base, shmem::ClipboardHeader, Magic).store(0);
  qv::testing::LogCapture log;
  auto relay = Open();
  EXPECT_TRUE(log.Contains("is not a clipboard section's")) << log.Text();
}

}  // namespace
}  // namespace qv::rtc::control
