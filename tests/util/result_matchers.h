// GoogleTest matchers for util::Result and util::Status (any std::expected whose error prints):
// a failure shows its sentence in the test's output.
//
//   EXPECT_THAT(parse_port("80"), IsOkAndHolds(80));
//   EXPECT_THAT(save(), IsOk());
//   EXPECT_THAT(parse_port("x"), FailsWith("Enter a port from 0 to 65535."));
//   EXPECT_THAT(parse_port("x"), FailsWith(testing::HasSubstr("port")));
#pragma once

#include <gmock/gmock.h>

#include <string>

namespace util_test {

MATCHER(IsOk, "succeeds") {
  if (arg) return true;
  *result_listener << "fails with \"" << arg.error() << "\"";
  return false;
}

MATCHER_P(IsOkAndHolds, value_matcher, std::string(negation ? "does not succeed with" : "succeeds with") + " a matching value") {
  if (!arg) {
    *result_listener << "fails with \"" << arg.error() << "\"";
    return false;
  }
  return testing::ExplainMatchResult(value_matcher, *arg, result_listener);
}

MATCHER_P(FailsWith, sentence_matcher,
          std::string(negation ? "does not fail with" : "fails with") + " a sentence that " +
              testing::DescribeMatcher<std::string>(sentence_matcher)) {
  if (arg) {
    *result_listener << "succeeds";
    return false;
  }
  return testing::ExplainMatchResult(sentence_matcher, arg.error(), result_listener);
}

}  // namespace util_test
