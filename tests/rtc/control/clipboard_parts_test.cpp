#include "rtc/control/clipboard_parts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shmem/clipboard_layout.h"

namespace qv::rtc::control {
namespace {

std::string Repeat(std::string_view unit, size_t bytes) {
  std::string text;
  while (text.size() + unit.size() <= bytes) text += unit;
  return text;
}

TEST(ClipboardMessagesTest, ATextThatFitsIsOneMessageWithoutMore) {
  EXPECT_EQ(ClipboardMessages(""),
            std::vector<std::string>{R"({"command":"clipboard","data":{"text":""}})"});
  EXPECT_EQ(ClipboardMessages("say \"hi\"\n"),
            std::vector<std::string>{R"({"command":"clipboard","data":{"text":"say \"hi\"\n"}})"});
}

// Each message within the limit, every piece valid JSON text of its own, all but the last marked
// "more", and the pieces together the text, whatever its escaping costs.
TEST(ClipboardMessagesTest, ALongTextGoesInPiecesWithinTheMessageLimit) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"1 MiB of ASCII", Repeat("abcdefgh", shmem::kClipboardMaxBytes)},
      {"quotes and backslashes", Repeat("\"\\", shmem::kClipboardMaxBytes)},
      {"control characters", Repeat(std::string_view("\x01\x1f", 2), shmem::kClipboardMaxBytes)},
      {"four-byte characters at every offset", "a" + Repeat("🙂", shmem::kClipboardMaxBytes - 8)},
      {"three-byte characters", Repeat("€", 200'000)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages = ClipboardMessages(c.text);
    ASSERT_GT(messages.size(), 1u) << c.what;
    std::string joined;
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_LE(messages[i].size(), kClipboardMessageBytes) << c.what << " piece " << i;
      nlohmann::json parsed = nlohmann::json::parse(messages[i]);  // throws on a cut character
      EXPECT_EQ(parsed["command"], "clipboard");
      EXPECT_EQ(parsed["data"].contains("more"), i + 1 < messages.size()) << c.what << " " << i;
      joined += parsed["data"]["text"].get<std::string>();
    }
    EXPECT_TRUE(joined == c.text) << c.what;
  }
}

TEST(ClipboardAssemblyTest, JoinsPiecesAndRefusesATextAboveTheLimit) {
  ClipboardAssembly assembly;
  auto whole = assembly.Add("one", false);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, "one");

  ASSERT_TRUE(assembly.Add("Grü", true));
  EXPECT_FALSE(*assembly.Add("ße ", true)) << "a piece alone is no text";
  whole = assembly.Add("🙂", false);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, "Grüße 🙂");

  const std::string half(shmem::kClipboardMaxBytes / 2, 'h');
  ASSERT_TRUE(assembly.Add(half, true));
  ASSERT_TRUE(assembly.Add(half, true));
  auto refused = assembly.Add("!", false);
  ASSERT_FALSE(refused) << "1 MiB and one byte";
  EXPECT_NE(refused.error().message().find("above the limit"), std::string::npos);

  whole = assembly.Add("after", false);
  ASSERT_TRUE(whole && *whole) << "a refusal does not stick";
  EXPECT_EQ(**whole, "after");
}

}  // namespace
}  // namespace qv::rtc::control
