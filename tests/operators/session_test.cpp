// The session's two JSON forms: the answer the screens get (never the last activity) and the
// stored copy, read back strictly.
#include "operators/session.h"

#include <gtest/gtest.h>

#include "json/write.h"

namespace operators {
namespace {

// Pins down the texts a session is turned into and how they are read back. The answer for the
// screens leaves out the last activity, while the saved copy holds only the id and the two times.
// Reading a saved copy gives either a complete value or nothing at all, and reading a role falls
// back to the plain operator.
TEST(Session, AnswerCarriesStartButNeverLastActivity) {
  const Session s{.operator_id = "op-1", .name = "Ada", .role = OperatorRole::console_admin,
                  .started_at = 1700000000, .last_active_at = 1700000900};
  EXPECT_EQ(json::compact(s.to_json()),
            R"({"operator_id":"op-1","name":"Ada","role":"console_admin","started_at":1700000000})");
}

TEST(Session, RoleTexts) {
  EXPECT_EQ(role_text(OperatorRole::operator_), "operator");
  EXPECT_EQ(role_text(OperatorRole::console_admin), "console_admin");
  // Only the exact text "console_admin" gives that role. Another letter case, a similar word or an
  // empty text falls back to operator, so unknown text never raises anyone's rights.
  struct Case {
    const char* text;
    OperatorRole role;
  } cases[] = {{"console_admin", OperatorRole::console_admin},
               {"operator", OperatorRole::operator_},
               {"Console_Admin", OperatorRole::operator_},
               {"admin", OperatorRole::operator_},
               {"", OperatorRole::operator_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(role_from_text(c.text), c.role);
  }
}

TEST(SavedSession, WritesCompactTextInFieldOrder) {
  // The quotes in the id show that it is escaped. The name is set but must not appear in the text.
  const Session s{.operator_id = "op-\"1\"", .name = "Ada", .started_at = 10, .last_active_at = 20};
  EXPECT_EQ(SavedSession::of(s).to_text(), R"({"operator_id":"op-\"1\"","started_at":10,"last_active_at":20})");
}

TEST(SavedSession, Reading) {
  struct Case {
    const char* name;
    const char* text;
    // An empty expectation means the whole text is refused. Negative times are kept, as with -5,
    // but 10.0 is refused although its value is whole: the number must be written as an integer.
    std::optional<SavedSession> expected;
  } cases[] = {
      {"written form", R"({"operator_id":"op-1","started_at":10,"last_active_at":20})", SavedSession{"op-1", 10, 20}},
      {"other keys ignored, any order",
       R"( {"last_active_at":-5,"extra":[1],"started_at":7,"operator_id":"x"} )", SavedSession{"x", 7, -5}},
      {"id as a number", R"({"operator_id":7,"started_at":10,"last_active_at":20})", std::nullopt},
      {"time as text", R"({"operator_id":"a","started_at":"10","last_active_at":20})", std::nullopt},
      {"time with a fraction", R"({"operator_id":"a","started_at":10.0,"last_active_at":20})", std::nullopt},
      {"missing key", R"({"operator_id":"a","started_at":10})", std::nullopt},
      {"null time", R"({"operator_id":"a","started_at":null,"last_active_at":20})", std::nullopt},
      {"repeated key", R"({"operator_id":"a","operator_id":"b","started_at":1,"last_active_at":2})", std::nullopt},
      {"text after the object", R"({"operator_id":"a","started_at":1,"last_active_at":2} x)", std::nullopt},
      {"not an object", R"(["a",1,2])", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SavedSession::from_text(c.text), c.expected);
  }
}

}  // namespace
}  // namespace operators
