#include "qvsignal/admission.h"

#include <gtest/gtest.h>

#include "qvsignal/credentials.h"

namespace qv::signal_server {
namespace {

constexpr std::string_view kSecret = "sixteen bytes or more";
constexpr int64_t kNow = 1'800'000'000;

TEST(AdmissionTest, AdmitsAgentsByTheirCredentialAndViewersByTicket) {
  const std::string desk = AgentCredential(kSecret, "desk 1");
  const std::string ticket = ViewerTicket(kSecret, "desk 1", kNow + 60);
  struct Case {
    std::string target;
    std::string authorization;
    bool upgrade;
    unsigned status;  // 0: admitted
    Role role = Role::kAgent;
    std::string agent = "";
  };
  const Case cases[] = {
      {"/ws/agent?id=desk%201&type=session", "Bearer " + desk, true, 0, Role::kAgent, "desk 1"},
      {"/ws/agent?id=desk+1", "Bearer " + desk, true, 0, Role::kAgent, "desk 1"},
      {"/ws/agent?id=desk%202", "Bearer " + desk, true, 401},  // another id's credential
      {"/ws/agent?id=desk%201&token=" + desk, "", true, 401},  // the URL's is not enough
      {"/ws/agent?id=desk%201", "Bearer " + ticket, true, 401},
      {"/ws/agent?id=desk%201", "Bearer " + desk.substr(1), true, 401},
      {"/ws/agent?id=desk%201", "Bearer " + desk + "x", true, 401},
      {"/ws/agent?id=desk%201", "Basic " + desk, true, 401},
      {"/ws/agent?id=desk%201", "bearer " + desk, true, 401},
      {"/ws/agent", "Bearer " + desk, true, 400},
      {"/ws/agent?id=desk%201", "Bearer " + desk, false, 426},
      {"/ws/viewer?agent=desk%201&ticket=" + ticket, "", true, 0, Role::kViewer, "desk 1"},
      {"/ws/viewer?ticket=" + ticket + "&agent=desk+1", "", true, 0, Role::kViewer, "desk 1"},
      {"/ws/viewer?agent=desk%202&ticket=" + ticket, "", true, 401},
      {"/ws/viewer?agent=desk%201&ticket=" + desk, "", true, 401},
      {"/ws/viewer?agent=desk%201", "Bearer " + desk, true, 401},
      {"/ws/viewer?agent=desk%201&token=" + ticket, "", true, 401},
      {"/ws/viewer?ticket=" + ticket, "", true, 400},
      {"/ws/viewer?agent=&ticket=" + ticket, "", true, 400},
      {"/ws/agents", "Bearer " + desk, true, 404},
      {"/", "", false, 404},
  };
  for (const Case& c : cases) {
    auto admitted = Admit({c.target, c.authorization, c.upgrade}, kSecret, kNow);
    SCOPED_TRACE(c.target + " | " + c.authorization);
    if (c.status != 0) {
      ASSERT_FALSE(admitted);
      EXPECT_EQ(admitted.error().status, c.status);
      continue;
    }
    ASSERT_TRUE(admitted) << admitted.error().reason;
    EXPECT_EQ(admitted->role, c.role);
    EXPECT_EQ(admitted->agent_id, c.agent);
  }
}

TEST(AdmissionTest, QueryParamDecodesAndStopsAtItsOwnName) {
  // Names are compared whole, so neither "ab" nor "a" answers for "b". %2f becomes a slash, while
  // %zz and the cut-off %4 are not valid escapes and stay as written.
  EXPECT_EQ(QueryParam("/p?a=1&ab=2&b=x%2fy%zz%4", "b"), "x/y%zz%4");
  EXPECT_EQ(QueryParam("/p?ab=2&a=1", "a"), "1");
  EXPECT_EQ(QueryParam("/p?flag&a=1", "flag"), "");
  EXPECT_EQ(QueryParam("/p", "a"), "");
  EXPECT_EQ(QueryParam("/p?a%3D=3", "a="), "3");
}

TEST(AdmissionTest, TokenMatchesOnlyTheWholeToken) {
  EXPECT_TRUE(TokenMatches("abc", "abc"));
  EXPECT_FALSE(TokenMatches("abc", "abd"));
  EXPECT_FALSE(TokenMatches("ab", "abc"));
  EXPECT_FALSE(TokenMatches("", "abc"));
  // The explicit length of 4 keeps the zero byte in the view; a comparison that stopped there as
  // for C strings would wrongly match.
  EXPECT_FALSE(TokenMatches(std::string_view("abc\0", 4), "abc"));
}

}  // namespace
}  // namespace qv::signal_server
