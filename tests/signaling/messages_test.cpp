#include "signaling/messages.h"

#include <gtest/gtest.h>

#include "signaling/internal/websocket_url.h"

namespace qv::signaling {
namespace {

TEST(ConnectUrlTest, IsAPlainConcatenationWithoutTheToken) {
  struct Case {
    const char *agent, *type, *expected;
  } cases[] = {
      {"agent-1", "session", "wss://s/ws/agent?id=agent-1&type=session"},
      {"agent-1", "", "wss://s/ws/agent?id=agent-1"},
      {"a&b#c", "session", "wss://s/ws/agent?id=a&b#c&type=session"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectURL("wss://s/ws/agent", c.agent, c.type), c.expected) << c.agent;
  }
}

TEST(WebSocketUrlTest, LoopbackHostsAreThoseThatNeverLeaveTheMachine) {
  for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(internal::IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"signal.example", "localhost.example", "10.0.0.1", "0.0.0.0", "::",
                           "::ffff:10.0.0.1", "128.0.0.1", "127.0.0.1.example", ""}) {
    EXPECT_FALSE(internal::IsLoopbackHost(host)) << host;
  }
}

TEST(WebSocketUrlTest, TakesTheUrlAsWritten) {
  struct Case {
    const char* url;
    bool tls;
    const char *host, *port, *authority, *target;
  } cases[] = {
      {"wss://s.example/ws/agent?id=a", true, "s.example", "443", "s.example", "/ws/agent?id=a"},
      {"ws://127.0.0.1:8080/ws?id=a&type=b", false, "127.0.0.1", "8080", "127.0.0.1:8080",
       "/ws?id=a&type=b"},
      {"ws://[::1]:81?id=x", false, "::1", "81", "[::1]:81", "/?id=x"},
      // A "#" in an id starts the fragment, which is not sent.
      {"wss://h/ws/agent?id=a#b&token=t", true, "h", "443", "h", "/ws/agent?id=a"},
      {"ws://h", false, "h", "80", "h", "/"},
  };
  for (const Case& c : cases) {
    auto parsed = internal::ParseWebSocketURL(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message();
    EXPECT_EQ(parsed->tls, c.tls) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->authority, c.authority) << c.url;
    EXPECT_EQ(parsed->target, c.target) << c.url;
  }
  // In order: a wrong scheme, no scheme, an empty host, a port that is not a number, and an
  // unclosed bracket.
  for (const char* bad : {"https://h/ws", "h/ws", "wss://:443/ws", "ws://h:port/", "ws://[::1/"}) {
    EXPECT_FALSE(internal::ParseWebSocketURL(bad)) << bad;
  }
}

TEST(MessagesTest, EncodesMembersInAlphabeticalOrderWithALineFeed) {
  EXPECT_EQ(EncodeMessage(RegisterMessage("agent-1", "desk-7", "linux", "")),
            R"({"agent_id":"agent-1","hostname":"desk-7","os":"linux","token":"",)"
            R"("type":"register","version":"1.0.0"})"
            "\n");
  // Sorting reaches nested objects too: "y" is given before "b" but comes out after it.
  EXPECT_EQ(EncodeMessage({{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}),
            "{\"a\":{\"b\":3,\"y\":2},\"z\":1}\n");
}

TEST(MessagesTest, DecodesOnlyObjects) {
  EXPECT_TRUE(DecodeMessage(R"({"type":"ping","n":[1,{"a":null}]})"));
  for (const char* text : {"[1,2]", "\"ping\"", "42", "null", "{", "", "{\"a\":1} x"}) {
    EXPECT_FALSE(DecodeMessage(text)) << text;
  }
  EXPECT_EQ(DecodeMessage("[1,2]").error().message(), "cannot decode a JSON array as an object");
}

// The read thread prints every message it decodes; printing one of 200,000 levels ran it out of
// stack, so deep text is refused before it is parsed.
TEST(MessagesTest, RefusesMessagesNestedDeeperThan32Levels) {
  // The object itself is level one, so nested(32) adds 31 arrays. levels must be at least 1.
  auto nested = [](int levels) {
    return R"({"type":"ice-candidate","a":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  // The last row passes because brackets inside a JSON string are not nesting.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(32), true},
      {nested(33), false},
      {nested(200'000), false},
      {R"({"type":"webrtc-offer","sdp":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto decoded = DecodeMessage(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(decoded.error().message(), "cannot decode a message nested deeper than 32 levels");
    }
  }
}

}  // namespace
}  // namespace qv::signaling
