#include "qvsignal/credentials.h"

#include <gtest/gtest.h>

namespace qv::signal_server {
namespace {

constexpr std::string_view kSecret = "sixteen bytes or more";
constexpr int64_t kNow = 1'800'000'000;

TEST(CredentialsTest, AgentCredentialsAreUrlSafeAndBelongToOneIdAndSecret) {
  std::string desk = AgentCredential(kSecret, "desk");
  EXPECT_EQ(desk.size(), 43u);  // 32 bytes, unpadded
  EXPECT_EQ(
      desk.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(desk, AgentCredential(kSecret, "desk"));  // a restart presents the same one
  EXPECT_NE(desk, AgentCredential(kSecret, "desk2"));
  EXPECT_NE(desk, AgentCredential("another secret of length", "desk"));
}

TEST(CredentialsTest, ATicketOpensItsAgentUntilItExpires) {
  const std::string ticket = ViewerTicket(kSecret, "desk", kNow + 60);
  EXPECT_TRUE(ticket.starts_with("1800000060."));
  EXPECT_TRUE(CheckTicket(kSecret, "desk", ticket, kNow));
  EXPECT_TRUE(CheckTicket(kSecret, "desk", ticket, kNow + 59));

  std::string altered_mac = ticket;
  altered_mac.back() = altered_mac.back() == 'A' ? 'B' : 'A';
  std::string mac = ticket.substr(ticket.find('.'));
  struct Case {
    std::string ticket;
    std::string agent;
    int64_t now;
    std::string error;
  };
  const Case cases[] = {
      {ticket, "desk", kNow + 60, "expired ticket"},
      {ticket, "desk2", kNow, "wrong ticket"},
      {ticket + "A", "desk", kNow, "wrong ticket"},
      {altered_mac, "desk", kNow, "wrong ticket"},
      {"1900000000" + mac, "desk", kNow, "wrong ticket"},  // a later expiry, the same MAC
      {"+1800000060" + mac, "desk", kNow, "wrong ticket"},
      {"01800000060" + mac, "desk", kNow, "wrong ticket"},
      {"1800000060", "desk", kNow, "wrong ticket"},
      {mac, "desk", kNow, "wrong ticket"},
      {AgentCredential(kSecret, "desk"), "desk", kNow, "wrong ticket"},
      {ViewerTicket("another secret of length", "desk", kNow + 60), "desk", kNow, "wrong ticket"},
      {"", "desk", kNow, "no ticket"},
  };
  for (const Case& c : cases) {
    auto checked = CheckTicket(kSecret, c.agent, c.ticket, c.now);
    ASSERT_FALSE(checked) << c.ticket;
    EXPECT_EQ(checked.error().message(), c.error) << c.ticket;
  }
}

}  // namespace
}  // namespace qv::signal_server
