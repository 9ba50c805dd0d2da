// The daily test-weight gate over a real console database: the cached test weights, today's
// latest check and the local date.
#include "testweight/gate.h"

#include <gtest/gtest.h>

#include "operators/fixture.h"

namespace testweight {
namespace {

using nlohmann::json;

// The rows are written straight into the tables, so the gate can be tried on values that the save
// command would not produce, such as a setup that is not JSON.
class Gate : public operators_test::OperatorsFixture {
 protected:
  // Takes raw text rather than json, because some cases need text that does not parse.
  void cache_setup(const std::string& value) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("INSERT OR REPLACE INTO cache (key, value, saved_at) VALUES (?1, ?2, 'x')",
                                WEIGHBRIDGE_SETUP_KEY, value)
                    .has_value());
  }
  // The reading follows the flag: 1012.5 is 12.5 off with 5 allowed, so it fails. State is not
  // given, and the column's default makes it pending.
  void add_check(const std::string& ref, const std::string& date, const std::string& at, bool passed) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO test_checks (client_ref, test_weight_name, expected, read, allowed, passed, "
                              "operator_name, local_date, checked_at) VALUES (?1, 'Block A', 1000, ?2, 5, ?3, NULL, ?4, ?5)",
                              ref, passed ? 1000.0 : 1012.5, passed ? 1 : 0, date, at)
                    .has_value());
  }
};

TEST_F(Gate, TestWeightsOfTheCachedSetup) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    json weights;
  } cases[] = {
      {"no row", std::nullopt, json::array()},
      {"not JSON", "{oops", json::array()},
      {"not an object", "[1,2]", json::array()},
      {"no array", R"({"test_weights":{"a":1}})", json::array()},
      {"the array as stored", R"({"test_weights":[{"id":7,"name":"Block A","weight_kg":1000},"odd"]})",
       json::array({{{"id", 7}, {"name", "Block A"}, {"weight_kg", 1000}}, "odd"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without a row has to come first, since each later case leaves its setup in the
    // cache for the next one to replace.
    if (c.value) cache_setup(*c.value);
    auto locked = store_->lock();
    EXPECT_EQ(test_weights(locked.connection()), c.weights);
  }
}

TEST_F(Gate, TodaysLatestCheckOnly) {
  add_check("a", "2024-06-03", "2024-06-03T08:00:00Z", true);
  add_check("b", "2024-06-03", "2024-06-03T09:00:00Z", false);
  // Belongs to the day before, so it must not count for 3 June even though it passed.
  add_check("c", "2024-06-02", "2024-06-02T23:00:00Z", true);
  {
    auto locked = store_->lock();
    const auto today = todays_test_check(locked.connection(), "2024-06-03");
    ASSERT_TRUE(today.has_value());
    EXPECT_FALSE(today->passed);  // an earlier pass does not cover a later failure
    // A check read back from its row gives the same members, in the same order, as the answer to a
    // save.
    EXPECT_EQ(to_json(*today).dump(),
              R"({"test_weight_name":"Block A","expected":1000.0,"read":1012.5,"allowed":5.0,"passed":false,)"
              R"("operator_name":null,"checked_at":"2024-06-03T09:00:00Z","state":"pending"})");
    EXPECT_EQ(todays_test_check(locked.connection(), "2024-06-04"), std::nullopt);
  }
  add_check("d", "2024-06-03", "2024-06-03T10:00:00Z", true);
  auto locked = store_->lock();
  EXPECT_TRUE(todays_test_check(locked.connection(), "2024-06-03")->passed);  // a later pass clears it
  // With the table gone the query itself fails, and the gate reports that as no check today
  // instead of an error.
  ASSERT_TRUE(locked->execute_batch("DROP TABLE test_checks").has_value());
  EXPECT_EQ(todays_test_check(locked.connection(), "2024-06-03"), std::nullopt);
}

TEST(LocalToday, TheDateInTheZone) {
  const auto at = util::from_unix_ms(1'717'452'000'000);  // 2024-06-03T22:00:00Z
  EXPECT_EQ(local_today(operators::LocalZone::utc(), at), "2024-06-03");
  const auto tokyo = operators::LocalZone::named("Asia/Tokyo");
  ASSERT_TRUE(tokyo.has_value()) << tokyo.error();
  // Tokyo is nine hours ahead of UTC, so 22:00 on 3 June is 07:00 on 4 June there.
  EXPECT_EQ(local_today(*tokyo, at), "2024-06-04");
}

}  // namespace
}  // namespace testweight
