#include "common/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv {
namespace {

// A move-only value, so that the helper has to move it out rather than copy it.
Result<std::unique_ptr<int>> Made(bool ok, int* calls) {
  ++*calls;
  if (!ok) return std::unexpected(Error("outer", Error("inner")));
  return std::make_unique<int>(7);
}

Result<int> Doubled(bool ok, int* calls) {
  QV_ASSIGN_OR_RETURN(auto made, Made(ok, calls));
  return *made * 2;
}

Status Stored(bool ok, int* calls, std::unique_ptr<int>& out) {
  QV_ASSIGN_OR_RETURN(out, Made(ok, calls));
  return {};
}

TEST(AssignOrReturnTest, MovesTheValueIntoADeclarationOrAVariable) {
  int calls = 0;
  Result<int> doubled = Doubled(true, &calls);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(*doubled, 14);

  std::unique_ptr<int> out;
  ASSERT_TRUE(Stored(true, &calls, out));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out, 7);
  EXPECT_EQ(calls, 2) << "the expression is evaluated once per use";
}

TEST(AssignOrReturnTest, ReturnsTheErrorWithItsCauseFromResultAndStatusFunctions) {
  int calls = 0;
  Result<int> doubled = Doubled(false, &calls);
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().message(), "outer");
  EXPECT_EQ(doubled.error().root().message(), "inner");

  std::unique_ptr<int> out = std::make_unique<int>(1);
  Status stored = Stored(false, &calls, out);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().root().message(), "inner");
  ASSERT_NE(out, nullptr) << "a failure leaves the target as it was";
  EXPECT_EQ(*out, 1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace qv
