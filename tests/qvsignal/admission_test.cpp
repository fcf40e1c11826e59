/*
 * Checks how a connection request is let in or refused, from its target, its Authorization header
 * and whether it asks for an upgrade. Admit gives either a role with the viewer's agent id or an
 * error with an HTTP status. The two helpers for reading a query parameter and comparing a token
 * are tested on their own.
 */
#include "qvsignal/admission.h"

#include <gtest/gtest.h>

namespace qv::signal_server {
namespace {

// The & and # would end a query value if left bare, so viewers have to send them as %26 and %23.
constexpr std::string_view kToken = "s3cret&#x";

TEST(AdmissionTest, AdmitsAgentsByBearerAndViewersByQuery) {
  struct Case {
    std::string_view target;
    std::string_view authorization;
    bool upgrade;
    unsigned status;  // 0: admitted
    Role role = Role::kAgent;
    std::string agent = "";
  };
  // The cases also fix the order of the checks: an unknown path gives 404 even without an upgrade,
  // and a viewer with the right token but no agent, or an empty one, gives 400.
  const Case cases[] = {
      {"/ws/agent?id=a1&type=session&token=s3cret&#x", "Bearer s3cret&#x", true, 0, Role::kAgent},
      {"/ws/agent", "Bearer s3cret&#x", true, 0, Role::kAgent},
      {"/ws/agent?id=a1&token=s3cret&#x", "", true, 401},  // the URL's token is not enough
      {"/ws/agent", "Bearer wrong", true, 401},
      {"/ws/agent", "Bearer s3cret&#", true, 401},
      {"/ws/agent", "Bearer s3cret&#xx", true, 401},
      {"/ws/agent", "Basic s3cret&#x", true, 401},
      {"/ws/agent", "bearer s3cret&#x", true, 401},
      {"/ws/agent", "Bearer s3cret&#x", false, 426},
      {"/ws/viewer?agent=desk%201&token=s3cret%26%23x", "", true, 0, Role::kViewer, "desk 1"},
      {"/ws/viewer?token=s3cret%26%23x&agent=a+b", "", true, 0, Role::kViewer, "a b"},
      {"/ws/viewer?agent=a1&token=s3cret", "", true, 401},
      {"/ws/viewer?agent=a1", "Bearer s3cret&#x", true, 401},
      {"/ws/viewer?token=s3cret%26%23x", "", true, 400},
      {"/ws/viewer?agent=&token=s3cret%26%23x", "", true, 400},
      {"/ws/agents", "Bearer s3cret&#x", true, 404},
      {"/", "", false, 404},
  };
  for (const Case& c : cases) {
    auto admitted = Admit({c.target, c.authorization, c.upgrade}, kToken);
    SCOPED_TRACE(std::string(c.target) + " | " + std::string(c.authorization));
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
