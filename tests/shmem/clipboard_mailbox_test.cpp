// The clipboard mailboxes on a real section: what a writer publishes, a reader takes once and
// whole; what a writer must not publish (too long, not UTF-8) is refused on either side, without
// the text in the message; a copy that a writer overtook is read again; the sequence wraps.
#include "shmem/clipboard_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/thread_state.h"
#include "shmem/clipboard_reader.h"
#include "shmem/test_sections.h"

namespace qv::shmem {
namespace {

using namespace std::chrono_literals;

// A clipboard section as a desk leaves it, zeroed, with a writer and a reader on one mailbox.
class ClipboardMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "Local\\qvdesk_clipboard_" + qv::testing::UniqueSessionId();
    auto created = CreateSection(name_, sizeof(ClipboardSection));
    ASSERT_TRUE(created) << created.error().message();
    section_ = std::make_shared<const Mapping>(std::move(*created));
  }
  void TearDown() override { (void)UnlinkSection(name_); }

  ClipboardWriter Writer() { return ClipboardWriter(section_, kDirection); }
  ClipboardReader Reader(ClipboardReader::CopyHook hook = {}) {
    return ClipboardReader(section_, kDirection, std::move(hook));
  }
  // The mailbox's fields as a misbehaving writer would leave them.
  uint8_t* Box() const { return section_->data() + MailboxOffset(kDirection); }
  void Raw(uint32_t sequence, uint32_t length, std::string_view text = {}) {
    if (!text.empty())
      std::memcpy(Box() + offsetof(ClipboardMailbox, Text), text.data(), text.size());
    std::memcpy(Box() + offsetof(ClipboardMailbox, Length), &length, 4);
    std::memcpy(Box() + offsetof(ClipboardMailbox, Sequence), &sequence, 4);
  }

  static constexpr ClipboardDirection kDirection = ClipboardDirection::kToDesk;
  std::string name_;
  std::shared_ptr<const Mapping> section_;
};

std::string Text(const Result<std::optional<ClipboardText>>& read) {
  return read && *read ? (*read)->text : "<nothing>";
}

TEST_F(ClipboardMailboxTest, ReadsEachPublishedTextOnceAndWhole) {
  const std::vector<std::string> texts = {
      "",                                        // a cleared clipboard is a text too
      "a",                                       // shorter than one word
      "Grüße, 世界 🙂",                    // two-, three- and four-byte characters
      std::string(1000, 'x') + "\n\ttab",        // not a multiple of the word size
      std::string(kClipboardMaxBytes, 'm'),      // exactly the limit
      "short after long: no bytes of the last",  // the longer text before must not show
  };
  ClipboardWriter writer = Writer();
  ClipboardReader reader = Reader();
  for (const std::string& text : texts) {
    auto sequence = writer.Publish(text);
    ASSERT_TRUE(sequence) << sequence.error().message();
    auto read = reader.Read();
    ASSERT_TRUE(read && *read) << text.size() << " bytes";
    EXPECT_EQ((*read)->text, text);
    EXPECT_EQ((*read)->sequence, *sequence);
    EXPECT_EQ(Text(reader.Read()), "<nothing>") << "read twice: " << text.size() << " bytes";
  }
}

TEST_F(ClipboardMailboxTest, OnlyTheLatestOfSeveralPublicationsIsRead) {
  ClipboardWriter writer = Writer();
  ClipboardReader reader = Reader();
  ASSERT_TRUE(writer.Publish("first"));
  ASSERT_TRUE(writer.Publish("second"));
  EXPECT_EQ(Text(reader.Read()), "second");
  EXPECT_EQ(Text(reader.Read()), "<nothing>");
}

TEST_F(ClipboardMailboxTest, WriterRefusesWhatItMustNotPublish) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"one byte above the limit", std::string(kClipboardMaxBytes + 1, 'a')},
      {"a stray continuation byte", "ab\x80"},
      {"a sequence cut short", "ab\xe2\x82"},
      {"an overlong form", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
  };
  ClipboardWriter writer = Writer();
  ClipboardReader reader = Reader();
  for (const Case& c : cases) {
    auto sequence = writer.Publish(c.text);
    ASSERT_FALSE(sequence) << c.what;
    EXPECT_EQ(sequence.error().message().find(c.text), std::string::npos) << c.what;
    EXPECT_EQ(Text(reader.Read()), "<nothing>") << c.what << " was published";
  }
}

TEST_F(ClipboardMailboxTest, ReaderRefusesWhatAWriterMustNotHaveLeft) {
  struct Case {
    const char* what;
    uint32_t length;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"a length above the limit", kClipboardMaxBytes + 1, "", "above the limit"},
      {"bytes that are not UTF-8", 6, "pass\xff\xfe", "not well-formed UTF-8"},
  };
  ClipboardReader reader = Reader();
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    sequence += 2;
    Raw(sequence, c.length, c.text);
    auto read = reader.Read();
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().message().find(c.message), std::string::npos) << read.error().message();
    EXPECT_EQ(read.error().message().find("pass"), std::string::npos)
        << "the text is in the message";
    EXPECT_EQ(Text(reader.Read()), "<nothing>") << c.what << " is refused once, not every time";
    EXPECT_TRUE(Writer().WaitTaken(sequence, 0ms)) << c.what << ": its writer still waits";
  }
}

TEST_F(ClipboardMailboxTest, TextBeingWrittenIsNotReadUntilPublished) {
  ClipboardReader reader = Reader();
  Raw(1, 3, "hal");  // the writer has begun, and not finished
  EXPECT_EQ(Text(reader.Read()), "<nothing>");
  Raw(2, 5, "hallo");
  EXPECT_EQ(Text(reader.Read()), "hallo");
}

// The writer publishes anew while the reader copies: the torn copy is dropped and the new text
// read in its place.
TEST_F(ClipboardMailboxTest, CopyThatAWriterOvertookIsReadAgain) {
  ClipboardWriter writer = Writer();
  int copies = 0;
  ClipboardReader reader = Reader([&] {
    if (copies++ == 0) {
      ASSERT_TRUE(writer.Publish("the newer text"));
    }
  });
  ASSERT_TRUE(writer.Publish("the older text, torn"));
  EXPECT_EQ(Text(reader.Read()), "the newer text");
  EXPECT_EQ(copies, 2);
}

TEST_F(ClipboardMailboxTest, ReaderThatStartsLateSkipsWhatWasThere) {
  ClipboardWriter writer = Writer();
  ASSERT_TRUE(writer.Publish("from before the reader"));
  ClipboardReader reader = Reader();
  reader.SkipPublished();
  EXPECT_EQ(Text(reader.Read()), "<nothing>");
  ASSERT_TRUE(writer.Publish("new"));
  EXPECT_EQ(Text(reader.Read()), "new");
}

TEST_F(ClipboardMailboxTest, SequenceWrapsAndTakenFollowsIt) {
  Raw(0xFFFF'FFFE, 0);
  ClipboardReader reader = Reader();
  reader.SkipPublished();
  reader.Ack(0xFFFF'FFFE);  // the text before the wrap was taken
  ClipboardWriter writer = Writer();
  auto sequence = writer.Publish("after the wrap");
  ASSERT_TRUE(sequence);
  EXPECT_EQ(*sequence, 0u);
  auto read = reader.Read();
  ASSERT_EQ(Text(read), "after the wrap");
  EXPECT_FALSE(writer.WaitTaken(*sequence, 0ms));
  reader.Ack((*read)->sequence);
  EXPECT_TRUE(writer.WaitTaken(*sequence, 0ms));
  EXPECT_TRUE(writer.WaitTaken(0xFFFF'FFFE, 0ms)) << "an earlier text counts as taken too";
}

TEST_F(ClipboardMailboxTest, PublicationWakesTheReaderAndTheAckWakesTheWriter) {
  ClipboardWriter writer = Writer();
  ClipboardReader reader = Reader();
  ASSERT_TRUE(reader.Read());  // nothing yet: the reader sleeps on the sequence it saw
  Result<uint32_t> sequence = 0u;
  EXPECT_TRUE(qv::testing::WaitEndsAfter([&] { reader.Wait(std::chrono::minutes(2)); },
                                         [&] { sequence = writer.Publish("wake up"); }));
  ASSERT_TRUE(sequence);
  EXPECT_EQ(Text(reader.Read()), "wake up");
  bool taken = false;
  EXPECT_TRUE(qv::testing::WaitEndsAfter(
      [&] { taken = writer.WaitTaken(*sequence, std::chrono::minutes(2)); },
      [&] { reader.Ack(*sequence); }));
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace qv::shmem
