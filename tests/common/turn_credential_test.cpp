// The TURN REST credential against known vectors.
#include "common/turn_credential.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qv {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(TurnCredentialTest, HmacSha1MatchesKnownVectors) {
  // RFC 2202, test cases 1 and 2, in base64.
  EXPECT_EQ(HmacSha1Base64(std::string(20, '\x0b'), "Hi There"), "thcxhlUFcmTii8C2+zeMjvFGvgA=");
  EXPECT_EQ(HmacSha1Base64("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(TurnCredentialTest, RestCredentialIsTheExpiryAndNameSignedWithTheSecret) {
  // As `printf '1700086400:agent-7' | openssl dgst -sha1 -hmac north-wind-secret -binary |
  // base64` gives it, and as coturn's use-auth-secret checks it.
  TurnCredential credential =
      RestCredential("north-wind-secret", "agent-7", system_clock::time_point(seconds(1700086400)));
  EXPECT_EQ(credential.username, "1700086400:agent-7");
  EXPECT_EQ(credential.password, "cwHIEyXq3BbF+axuF5G0iIcb2ug=");
}

}  // namespace
}  // namespace qv
