// The desk's end of the clipboard, seen from the agent's side of the section: the section is
// made as the desk's others are (and removed with them), the agent's texts reach the desk's sink
// and count as taken once it returned, the desk's texts reach the agent, and the synthetic desk
// shows that a text arrived without showing the text.
#include "qvdesk/clipboard_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "qvdesk/desk.h"
#include "sections.h"
#include "shmem/clipboard_open.h"

namespace qv::desk {
namespace {

using namespace std::chrono_literals;
using shmem::ClipboardDirection;

// The section as the agent opens it (the agent's checks included).
std::shared_ptr<const shmem::Mapping> AgentSide(const std::string& session_id) {
  auto section = shmem::OpenClipboardSection(session_id);
  EXPECT_TRUE(section) << section.error().message();
  return section ? *section : nullptr;
}

TEST(ClipboardLinkTest, TheAgentsTextReachesTheSinkAndCountsAsTakenOnceItReturned) {
  const std::string session_id = testing::UniqueSessionId();
  auto link = ClipboardLink::Create(shmem::ClipboardSectionName(session_id));
  ASSERT_TRUE(link) << link.error().message();
  std::mutex mu;
  std::vector<std::string> texts;
  (*link)->Start([&](const std::string& text) {
    std::lock_guard lock(mu);
    texts.push_back(text);
  });
  shmem::ClipboardWriter agent(AgentSide(session_id), ClipboardDirection::kToDesk);
  for (const std::string& text : {std::string("from the browser"), std::string(1 << 20, 'b')}) {
    auto sequence = agent.Publish(text);
    ASSERT_TRUE(sequence);
    ASSERT_TRUE(agent.WaitTaken(*sequence, 1min)) << "the desk never took the text";
    std::lock_guard lock(mu);
    EXPECT_TRUE(texts.back() == text) << text.size() << " bytes";
  }
}

TEST(ClipboardLinkTest, TheDesksTextReachesTheAgentAndWhatMustNotIsRefused) {
  const std::string session_id = testing::UniqueSessionId();
  auto link = ClipboardLink::Create(shmem::ClipboardSectionName(session_id));
  ASSERT_TRUE(link) << link.error().message();
  shmem::ClipboardReader agent(AgentSide(session_id), ClipboardDirection::kToAgent);
  ASSERT_TRUE((*link)->Publish("copied on the desk"));
  auto read = agent.Read();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->text, "copied on the desk");
  qv::testing::LogCapture log;
  EXPECT_FALSE((*link)->Publish("secret \xff"));
  EXPECT_TRUE(
      log.Contains("✗ [CLIPBOARD] not sent to the agent: clipboard text is not well-formed"));
  EXPECT_FALSE(log.Contains("secret"));
}

TEST(ClipboardLinkTest, TheSyntheticDeskSharesItsClipboardAndShowsNoText) {
  const mode_t old_umask = ::umask(077);
  for (auto [shared, mode] : {std::pair{false, 0600}, {true, 0660}}) {
    DeskOptions options = testing::SmallDeskOptions();
    options.shared_group = shared;
    const std::string name = SectionNamesFor(options.session_id).clipboard;
    {
      auto desk = Desk::Create(options);
      ASSERT_TRUE(desk) << desk.error().message();
      EXPECT_EQ(testing::SectionMode(name), mode_t(mode));
      qv::testing::StdoutCapture out;
      (*desk)->Start();
      shmem::ClipboardWriter agent(AgentSide(options.session_id), ClipboardDirection::kToDesk);
      auto sequence = agent.Publish("hunter2");
      ASSERT_TRUE(sequence);
      ASSERT_TRUE(agent.WaitTaken(*sequence, 1min));
      (*desk)->Stop();
      EXPECT_NE(out.Text().find("[CLIPBOARD] 7 bytes of text from the agent\n"), std::string::npos)
          << out.Text();
      EXPECT_EQ(out.Text().find("hunter2"), std::string::npos);
    }
    EXPECT_FALSE(testing::MapExisting(name)) << "left behind";
  }
  ::umask(old_umask);
}

TEST(ClipboardLinkTest, AClipboardSectionOfAnotherUserStopsTheDesk) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a section of another user needs root";
  DeskOptions options;
  options.session_id = testing::UniqueSessionId();
  const std::string name = SectionNamesFor(options.session_id).clipboard;
  const std::string posix = testing::SquatSection(name, 4242);
  ASSERT_FALSE(posix.empty());
  auto squatted = Desk::Create(options);
  ASSERT_FALSE(squatted);
  EXPECT_EQ(squatted.error().message(),
            "create clipboard section: section " + posix +
                " exists and belongs to uid 4242, not to this desk's user (uid 0): refusing to "
                "reuse it");
  (void)shmem::UnlinkSection(name);
}

}  // namespace
}  // namespace qv::desk
