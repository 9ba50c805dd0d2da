// Results: the assign-or-return macro and the test matchers.
#include "util/result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/result_matchers.h"

namespace util {
namespace {

using util_test::FailsWith;
using util_test::IsOk;
using util_test::IsOkAndHolds;

Result<int> port_of(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return fail("Enter a port number.");
  return std::stoi(text);
}

// Two macro uses in one function, declaring and assigning, and a move-only value.
Result<int> sum_of_ports(const std::string& a, const std::string& b, int& steps) {
  UTIL_ASSIGN_OR_RETURN(const int first, port_of(a));
  ++steps;
  int second = 0;
  UTIL_ASSIGN_OR_RETURN(second, port_of(b));
  ++steps;
  return first + second;
}

Result<std::unique_ptr<int>> boxed(int value) { return std::make_unique<int>(value); }

Result<int> unboxed(int value) {
  UTIL_ASSIGN_OR_RETURN(std::unique_ptr<int> box, boxed(value));
  return *box;
}

TEST(AssignOrReturn, GivesTheValueOrReturnsTheFirstFailureUnchanged) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    Result<int> expected;
    int steps;
  } cases[] = {
      {"both read", "80", "443", 523, 2},
      {"first fails: nothing after it runs", "x", "443", fail("Enter a port number."), 0},
      {"second fails", "80", "", fail("Enter a port number."), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int steps = 0;
    EXPECT_EQ(sum_of_ports(c.a, c.b, steps), c.expected);
    EXPECT_EQ(steps, c.steps);
  }
  EXPECT_THAT(unboxed(7), IsOkAndHolds(7));
}

TEST(ResultMatchers, MatchAndExplain) {
  EXPECT_THAT(port_of("80"), IsOk());
  EXPECT_THAT(port_of("80"), IsOkAndHolds(80));
  EXPECT_THAT(port_of("x"), FailsWith("Enter a port number."));
  EXPECT_THAT(port_of("x"), FailsWith(testing::HasSubstr("port")));
  EXPECT_THAT(Status(ok()), IsOk());

  EXPECT_THAT(port_of("x"), testing::Not(IsOk()));
  EXPECT_THAT(port_of("81"), testing::Not(IsOkAndHolds(80)));
  EXPECT_THAT(port_of("80"), testing::Not(FailsWith(testing::_)));
  // A failure shows its sentence in the explanation.
  testing::StringMatchResultListener listener;
  EXPECT_FALSE(testing::ExplainMatchResult(IsOk(), port_of("x"), &listener));
  EXPECT_EQ(listener.str(), "fails with \"Enter a port number.\"");
}

}  // namespace
}  // namespace util
