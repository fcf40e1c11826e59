// The session API behind /api/ of a real HTTP server: request decoding, the calls into the
// remote screen service, the prints and the failure answers.
#include "api/handler.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "app/http_server_fixture.h"

namespace qv::app {
namespace {

using testing::Call;
using testing::FakeService;
using SessionApiTest = testing::HttpServerTest;
using testing::Printed;
using testing::StdoutCapture;

TEST_F(SessionApiTest, OfferOnlyUsesScreenZeroAndNoSessionId) {
  StartServer();
  // Capturing begins after the server has started, so the exact comparison of the prints covers
  // the request alone.
  StdoutCapture out;
  auto response = Send("POST", "/api/session", R"({"offer":"v=0"})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"answer\":\"answer to v=0\"}\n");
  ASSERT_EQ(service_.calls.size(), 1u);
  const Call& call = service_.calls[0];
  EXPECT_EQ(call.screen, 0);
  // The request names neither rate nor profile, so 30 and "video" come from the server's side.
  EXPECT_EQ(call.fps, 30);
  EXPECT_EQ(call.profile, "video");
  EXPECT_EQ(call.offer, "v=0");
  EXPECT_EQ(call.session_id, "");
  EXPECT_FALSE(call.lost_callback_set);
  // No session line is printed when the request has no session id; the next test shows the line
  // that appears when it has one.
  EXPECT_EQ(Printed(out), "✓ Creating connection - Profile: video, FPS: 30\n");
}

TEST_F(SessionApiTest, KeysMatchWithoutRegardToCase) {
  StartServer();
  StdoutCapture out;
  // Besides the mixed case, the body carries an unknown member with an array value, which must be
  // ignored and not refused.
  auto response =
      Send("POST", "/api/session", R"({"OFFER":"o","Screen":2,"Session_ID":"s-1","other":[1]})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].screen, 2);
  EXPECT_EQ(service_.calls[0].session_id, "s-1");
  EXPECT_EQ(service_.calls[0].offer, "o");
  EXPECT_EQ(Printed(out),
            "✓ Creating connection - Profile: video, FPS: 30\n✓ Session ID set for audio: s-1\n");
}

TEST_F(SessionApiTest, FailuresAfterTheMethodCheckAre500WithEmptyBody) {
  struct Case {
    const char* what;
    std::string body;
    FakeService::Mode mode;
    std::string printed;
  };
  // What is printed shows how far a request got. Text that begins with "Error" means it was
  // refused before a connection was tried, while the "Creating connection" line first means the
  // service itself failed. Positions in session ids count from zero: in "../x" bytes 0 and 1 are
  // allowed dots and the slash, 0x2F, is at 2. In the raw string, \n is a JSON escape that decodes
  // to the byte 0x0A at position 1.
  const std::vector<Case> cases = {
      {"empty body", "", FakeService::Mode::kAnswer, "Error: EOF\n"},
      {"malformed", "{\"offer\":", FakeService::Mode::kAnswer,
       "Error: [json.exception.parse_error"},
      {"wrong type", R"({"screen":"1"})", FakeService::Mode::kAnswer,
       "Error: json: cannot unmarshal string into field newSessionRequest.screen of type int\n"},
      {"fraction", R"({"screen":1.5})", FakeService::Mode::kAnswer, "Error: json: cannot"},
      {"not an object", R"(["offer"])", FakeService::Mode::kAnswer, "Error: json: cannot"},
      {"no screens", R"({"offer":"o"})", FakeService::Mode::kNoScreens,
       "✓ Creating connection - Profile: video, FPS: 30\nError: No available screens\n"},
      {"offer refused", R"({"offer":"o"})", FakeService::Mode::kBadOffer,
       "✓ Creating connection - Profile: video, FPS: 30\nError: Couldn't find a matching codec\n"},
      // A session id that would forge console lines or name a section the desk never made.
      {"session id with a line feed", R"({"offer":"o","session_id":"a\n✓ forged"})",
       FakeService::Mode::kAnswer,
       "Error: invalid session id: byte 0x0A at position 1 is not one of A-Z a-z 0-9 . _ -\n"},
      {"session id with a path", R"({"offer":"o","session_id":"../x"})", FakeService::Mode::kAnswer,
       "Error: invalid session id: byte 0x2F at position 2"},
  };
  // One server handles the whole table, so each case after the first also shows that earlier
  // failures left it working.
  StartServer();
  for (const Case& c : cases) {
    service_.mode = c.mode;
    StdoutCapture out;
    auto response = Send("POST", "/api/session", c.body);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, 500) << c.what;
    EXPECT_EQ(response->body, "") << c.what;
    // Only the start is compared, because some cases list just the beginning of the message, such
    // as the JSON library's parse error. The reason goes to the console; the client sees an empty
    // body.
    EXPECT_TRUE(Printed(out).starts_with(c.printed)) << c.what << ": " << Printed(out);
  }
}

TEST_F(SessionApiTest, NullMembersKeepTheirZeroValues) {
  StartServer();
  // An explicit null counts as an absent member: it is not a type error, unlike the string given
  // for screen in the failure table.
  auto response = Send("POST", "/api/session", R"({"offer":"o","screen":null,"session_id":null})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].screen, 0);
  EXPECT_EQ(service_.calls[0].session_id, "");
}

TEST_F(SessionApiTest, HandlerFailureIs500AndTheServerGoesOn) {
  StartServer();
  service_.mode = FakeService::Mode::kThrow;
  auto failed = Send("POST", "/api/session", R"({"offer":"o"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  ExpectNoCors(*failed);
  service_.mode = FakeService::Mode::kAnswer;
  auto next = Send("POST", "/api/session", R"({"offer":"o"})");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// Another desk's session id would stream that desk's audio ring to this viewer.
TEST_F(SessionApiTest, AnOfferNamesOnlyTheAgentsOwnSession) {
  StartServer(Config(), {.session_id = "own-desk", .max_sessions = 8});
  struct Case {
    std::string body;
    int status;
    std::string audio_session;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"offer":"o","session_id":"other-desk"})", 500, ""},
           {R"({"offer":"o","session_id":"own-desk2"})", 500, ""},
           {R"({"offer":"o","session_id":"own-desk"})", 200, "own-desk"},
           {R"({"offer":"o"})", 200, ""},
       }) {
    const size_t calls_before = service_.calls.size();
    StdoutCapture out;
    auto response = Send("POST", "/api/session", c.body);
    ASSERT_TRUE(response) << c.body;
    EXPECT_EQ(response->status, c.status) << c.body;
    if (c.status == 500) {
      EXPECT_EQ(response->body, "");
      EXPECT_EQ(service_.calls.size(), calls_before) << c.body;
      EXPECT_EQ(Printed(out), "Error: session_id does not name this agent's session\n");
    } else {
      ASSERT_EQ(service_.calls.size(), calls_before + 1) << c.body;
      EXPECT_EQ(service_.calls.back().session_id, c.audio_session);
    }
  }
}

// Each API session holds a peer connection and its threads: beyond the cap a request is
// refused before a connection is made, and a session that has ended frees its place.
TEST_F(SessionApiTest, LiveSessionsAreCapped) {
  StartServer(Config(), {.session_id = "", .max_sessions = 2});
  for (int i = 0; i < 2; ++i) {
    auto response = Send("POST", "/api/session", R"({"offer":"o"})");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  StdoutCapture out;
  auto refused = Send("POST", "/api/session", R"({"offer":"o"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, "");
  EXPECT_EQ(Printed(out), "Error: too many API sessions (at most 2 at once)\n");
  EXPECT_EQ(service_.calls.size(), 2u);

  // A refused offer keeps no place either.
  service_.mode = FakeService::Mode::kBadOffer;
  service_.calls[0].ended = true;
  ASSERT_EQ(Send("POST", "/api/session", R"({"offer":"o"})")->status, 500);
  service_.mode = FakeService::Mode::kAnswer;
  auto again = Send("POST", "/api/session", R"({"offer":"o"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(Send("POST", "/api/session", R"({"offer":"o"})")->status, 500);
}

}  // namespace
}  // namespace qv::app
