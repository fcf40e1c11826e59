#include "qvdesk/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::desk {
namespace {

Result<DeskOptions> Parse(std::vector<std::string> args) {
  // The program name takes slot 0, as in a real argv. It must go in before the pointers are
  // collected, because inserting moves the strings.
  args.insert(args.begin(), "qvdesk");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // argv ends with a null pointer that argc does not count, hence args.size() below.
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(DeskOptionsTest, DefaultsAndEveryOption) {
  auto defaults = Parse({"--session-id", "abc"});
  ASSERT_TRUE(defaults) << defaults.error().message();
  EXPECT_EQ(defaults->session_id, "abc");
  EXPECT_EQ(defaults->width, 1280);
  EXPECT_EQ(defaults->height, 720);
  EXPECT_EQ(defaults->fps, 30u);
  EXPECT_EQ(defaults->slots, 4);
  EXPECT_FALSE(defaults->mute);
  EXPECT_FALSE(defaults->still);
  EXPECT_FALSE(defaults->busy);
  EXPECT_FALSE(defaults->shared_group);
  EXPECT_EQ(defaults->app, "");

  auto all = Parse({"--session-id=s1", "--width", "640", "--height=480", "--fps", "60", "--slots",
                    "2", "--mute", "--still", "--busy", "--shared-group"});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->session_id, "s1");
  EXPECT_EQ(all->width, 640);
  EXPECT_EQ(all->height, 480);
  EXPECT_EQ(all->fps, 60u);
  EXPECT_EQ(all->slots, 2);
  EXPECT_TRUE(all->mute);
  EXPECT_TRUE(all->still);
  EXPECT_TRUE(all->busy);
  EXPECT_TRUE(all->shared_group);

  auto app = Parse({"--session-id", "s2", "--app", "xterm -e 'top -d 1'"});
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->app, "xterm -e 'top -d 1'");

  auto help = Parse({"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

TEST(DeskOptionsTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each line breaks one rule: 641 lies within 64 to 3840 but is odd, while 4000 is even but too
  // large.
  const Case cases[] = {
      {{}, "--session-id is required"},
      {{"--session-id", "a", "--width", "641"}, "--width must be even"},
      {{"--session-id", "a", "--width", "4000"},
       "--width wants a whole number from 64 to 3840, not \"4000\""},
      {{"--session-id", "a", "--height", "12x"},
       "--height wants a whole number from 64 to 2160, not \"12x\""},
      {{"--session-id", "a", "--fps", "0"}, "--fps wants a whole number from 1 to 240, not \"0\""},
      {{"--session-id", "a", "--slots", "65"},
       "--slots wants a whole number from 1 to 64, not \"65\""},
      {{"--session-id", "a", "--colour"}, "bad option \"--colour\" (see --help)"},
      {{"--session-id", "a", "extra"}, "unexpected argument \"extra\""},
      {{"--session-id", "a", "--app", ""}, "--app wants a command"},
      {{"--session-id", "a", "--app", "xterm", "--still"},
       "--still is for the synthetic desk only"},
      {{"--session-id", "a", "--app", "xterm", "--busy"}, "--busy is for the synthetic desk only"},
  };
  for (const Case& c : cases) {
    auto options = Parse(c.args);
    ASSERT_FALSE(options) << c.error;
    EXPECT_EQ(options.error().message(), c.error);
  }
}

}  // namespace
}  // namespace qv::desk
