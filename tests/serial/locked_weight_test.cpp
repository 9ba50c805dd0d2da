// LockedWeight JSON (both forms, exact round trip) and the stored list of issued locks.
#include "serial/locked_weight.h"

#include <gtest/gtest.h>

namespace serial {
namespace {

// Fills the optional fields too, so a field lost on the way shows up as a difference. The number
// 12.65 and the text "12.650" differ on purpose: the text has to keep its trailing zero.
LockedWeight sample() {
  LockedWeight lock;
  lock.weight = 12.65;
  lock.unit = "kg";
  lock.at = 1'700'000'000;
  lock.offset_ms = 4200;
  lock.lock_id = "0b6f4c1e-8f3a-4c55-9d2a-3f1e2b7c9a10";
  lock.value = "12.650";
  lock.value_unit = "kg";
  lock.mode = "N";
  lock.raw = "G 12.650 | T 2.400 | N 10.250";
  lock.device_id = "bench";
  lock.config_hash = std::string(64, 'a');
  lock.operator_id = "op-7";
  lock.indicator_tare = 2.4;
  lock.indicator_gross = 0.1 + 0.2;  // needs 17 digits to come back
  return lock;
}

// The three optional values are emptied and still have to appear as null, not be left out. The
// array form goes by position, so a skipped key would shift those after it.
TEST(LockedWeight, WritesItsKeysInOrderWithAbsentValuesAsNull) {
  LockedWeight lock = sample();
  lock.operator_id.reset();
  lock.indicator_tare.reset();
  lock.indicator_gross.reset();
  EXPECT_EQ(to_json(lock).dump(),
            R"({"weight":12.65,"unit":"kg","at":1700000000,"offset_ms":4200,)"
            R"("lock_id":"0b6f4c1e-8f3a-4c55-9d2a-3f1e2b7c9a10","value":"12.650","value_unit":"kg","mode":"N",)"
            R"("raw":"G 12.650 | T 2.400 | N 10.250","device_id":"bench","config_hash":")" +
                std::string(64, 'a') +
                R"(","legal_for_trade":false,"operator_id":null,"indicator_tare":null,"indicator_gross":null})");
}

// A lock can be read from an object with names or from an array holding the same values in the
// order to_json writes them.
TEST(LockedWeight, ReadsBackEqualFromBothForms) {
  const LockedWeight lock = sample();
  // Going through text and back tests the printed digits as well. nlohmann::json sorts its keys,
  // so this also shows that the object is read by name and not by order.
  const auto object = locked_weight_from_json(nlohmann::json::parse(to_json(lock).dump()));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, lock);

  // Both values are ordered_json so that the loop visits the fields as written. A plain json
  // object would be walked alphabetically and put the values in the wrong places.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  const nlohmann::ordered_json written = to_json(lock);
  for (const auto& value : written) array.push_back(value);
  const auto from_array = locked_weight_from_json(nlohmann::json::parse(array.dump()));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, lock);
}

TEST(LockedWeight, MissingFieldsTakeTheirDefaultsButTheFirstThreeAreRequired) {
  // An unknown key such as `x` is passed over, and a whole number is accepted for the weight: 120
  // is read as 120.0.
  const auto minimal = locked_weight_from_json(nlohmann::json::parse(R"({"weight":120,"unit":"kg","at":5,"x":1})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->weight, 120.0);
  EXPECT_EQ(minimal->offset_ms, 0u);
  EXPECT_FALSE(minimal->legal_for_trade);
  EXPECT_FALSE(minimal->operator_id);

  // Wrong types and a negative time are refused like missing fields, not replaced by defaults. The
  // short array holds the three required values and is refused all the same, so the array form has
  // no defaults for its tail.
  struct Case {
    const char* name;
    const char* json;
  } cases[] = {
      {"no weight", R"({"unit":"kg","at":5})"},
      {"no unit", R"({"weight":1,"at":5})"},
      {"no at", R"({"weight":1,"unit":"kg"})"},
      {"weight as text", R"({"weight":"1","unit":"kg","at":5})"},
      {"negative at", R"({"weight":1,"unit":"kg","at":-5})"},
      {"short array", R"([1,"kg",5])"},
      {"a number", R"(7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(locked_weight_from_json(nlohmann::json::parse(c.json)));
  }
}

TEST(LockedWeight, AnyChangedFieldMakesAnotherLock) {
  const LockedWeight lock = sample();
  LockedWeight edited = lock;
  edited.weight = 90;
  EXPECT_NE(edited, lock);
  // Back to the unchanged lock first, so that each comparison rests on one edit alone.
  edited = lock;
  edited.indicator_tare.reset();
  EXPECT_NE(edited, lock);
  edited = lock;
  edited.weight = 12.650;  // the same number written differently
  EXPECT_EQ(edited, lock);
}

// The list is stored as an array of pairs of time and lock, here `[[1000,{...}],[2000,{...}]]`.
// Reading gives back either the whole list or an empty one.
TEST(IssuedLocks, RoundTripAndUnreadableTexts) {
  const std::vector<IssuedLock> locks = {{1000, sample()}, {2000, sample()}};
  const std::string text = issued_locks_text(locks);
  EXPECT_EQ(text.substr(0, 7), "[[1000,");
  EXPECT_EQ(issued_locks_from_text(text), locks);

  // The spoiled list takes the text of the two good locks, strips the outer brackets with
  // substr(1, size - 2) and appends a pair whose lock has no weight or time. The good ones must
  // not survive on their own.
  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"no row", std::nullopt},
      {"empty list", "[]"},
      {"not JSON", "{oops"},
      {"an object", R"({"a":1})"},
      {"one bad element spoils all", "[" + issued_locks_text(locks).substr(1, text.size() - 2) + R"(,[5,{"unit":"kg"}]])"},
      {"negative time", R"([[-1,{"weight":1,"unit":"kg","at":1}]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(issued_locks_from_text(c.text).empty());
  }
  // An empty list is still written as a JSON array, which the cases above read back as empty.
  EXPECT_EQ(issued_locks_text({}), "[]");
}

}  // namespace
}  // namespace serial
