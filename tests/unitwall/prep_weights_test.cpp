// keep_prep_weights through the dispatcher: the locks are checked, their figures read by part,
// gross, tare and deductions checked, the locks used up (and given back when a later take fails),
// and the figures kept under a new weighed id that outlives a restart.
#include "unitwall/prep_weights.h"

#include <gtest/gtest.h>

#include "unitwall/fixture.h"

namespace unitwall {
namespace {

using nlohmann::json;
using serial::LockedWeight;

// Issues locks through the fixture, sends them to keep_prep_weights as JSON arguments and compares
// three things with what the case expects: the answer, the locks still issued and the map of kept
// figures. Refused calls are held to leaving both the locks and the map as they were, while
// accepted ones must use the locks up and add one entry under the id in the answer. The reading of
// a single lock argument and of the stored text is tested directly, without the dispatcher. Within
// a test the cases share one fixture, so what one call keeps or uses up is still there for the
// next.
class KeepPrepWeights : public unitwall_test::UnitWallFixture {
 protected:
  KeptMap kept() { return prep_->lock().map(); }
};

TEST(PrepLockReading, ObjectsAndListsNameOneWeightOfALock) {
  // The net, tare and gross differ (12.65 - 2.4 = 10.25), so a reading that picked the wrong
  // figure would show in the number.
  LockedWeight lock = unitwall_test::bench_lock(10.25, 2.4, 12.65);
  const json lock_json = serial::to_json(lock);
  // Two part names choose an indicator figure; "net" and the empty text both fall back to the
  // lock's own weight. A missing or null part is refused instead, so absent and empty do not mean
  // the same.
  struct Case {
    const char* name;
    json value;
    std::optional<double> kg;  // none: the reading fails with `fault`
    const char* fault;
  } cases[] = {
      {"part weight", {{"lock", lock_json}, {"part", "weight"}}, 10.25, ""},
      {"other text", {{"lock", lock_json}, {"part", "net"}}, 10.25, ""},
      {"empty part", {{"lock", lock_json}, {"part", ""}}, 10.25, ""},
      {"indicator gross", {{"lock", lock_json}, {"part", "indicator_gross"}, {"extra", 1}}, 12.65, ""},
      {"indicator tare", {{"lock", lock_json}, {"part", "indicator_tare"}}, 2.4, ""},
      {"list of two", json::array({lock_json, "indicator_tare"}), 2.4, ""},
      {"no part", {{"lock", lock_json}}, std::nullopt, "missing field `part`"},
      {"null part", {{"lock", lock_json}, {"part", nullptr}}, std::nullopt, "invalid type for `part`, expected a string"},
      {"list of one", json::array({lock_json}), std::nullopt, "invalid length 1, expected a lock and its part"},
      {"empty list", json::array(), std::nullopt, "invalid length 0, expected a lock and its part"},
      {"list of three", json::array({lock_json, "weight", 1}), std::nullopt,
       "invalid length 3, expected a lock and its part"},
      {"no lock", {{"part", "weight"}}, std::nullopt, "missing field `lock`"},
      {"part not text", {{"lock", lock_json}, {"part", 3}}, std::nullopt, "invalid type for `part`, expected a string"},
      {"a number", 7, std::nullopt, "expected a lock and its part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = prep_lock_from_json(c.value);
    // An ASSERT, because the lines below take the value out of `read` and `c.kg`; going on after a
    // mismatch would dereference an empty one.
    ASSERT_EQ(read.has_value(), c.kg.has_value());
    if (!read) {
      EXPECT_EQ(read.error(), c.fault);
      continue;
    }
    EXPECT_EQ(read->lock, lock);
    EXPECT_EQ(read->part_weight(), *c.kg);
  }
  // A valid part does not help when the lock itself is plain text. Only the refusal is checked
  // here, not its wording.
  EXPECT_FALSE(prep_lock_from_json({{"lock", "x"}, {"part", "weight"}}).has_value());
  // An indicator figure the lock does not carry.
  const PrepLock plain{unitwall_test::bench_lock(5), "indicator_gross"};
  // The fault appears when the weight is asked for, not when the lock is read: the part name is
  // valid, but this lock was made with a weight alone.
  EXPECT_EQ(plain.part_weight().error(), kNoIndicatorWeight);
}

// Two rules with strict bounds: the gross must be above a tare that is not negative, and each
// deduction must be above zero with tare and deductions together below the gross. For example 20 -
// 5 - 4 - 10.5 leaves 0.5 and is kept, while 5 + 10 + 5 = 20 leaves nothing and is refused.
TEST_F(KeepPrepWeights, FiguresAreCheckedWithTheirSentences) {
  const std::string ok;
  struct Case {
    const char* name;
    double gross;
    double tare;
    std::vector<double> deductions;
    std::string sentence;  // empty: kept
  } cases[] = {
      {"gross above tare", 12.65, 2.4, {}, ok},
      {"tare of zero", 5, 0, {}, ok},
      {"deductions below the gross", 20, 5, {4, 10.5}, ok},
      {"gross equal to tare", 5, 5, {}, std::string(kGrossAboveTare)},
      {"tare above gross", 5, 6, {}, std::string(kGrossAboveTare)},
      {"gross of zero", 0, 0, {}, std::string(kGrossAboveTare)},
      {"negative tare", 5, -1, {}, std::string(kGrossAboveTare)},
      {"a deduction of zero", 20, 5, {0}, std::string(kDeductionsTooHeavy)},
      {"a negative deduction", 20, 5, {-1}, std::string(kDeductionsTooHeavy)},
      {"tare and deductions equal the gross", 20, 5, {10, 5}, std::string(kDeductionsTooHeavy)},
      {"tare and deductions above the gross", 20, 5, {16}, std::string(kDeductionsTooHeavy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each figure gets a lock of its own, so that the checks below can tell for every one of them
    // whether it was used up.
    const auto gross = issue(bench_lock(c.gross));
    const auto tare = issue(bench_lock(c.tare));
    json deductions = json::array();
    std::vector<LockedWeight> deduction_locks;
    for (const double kg : c.deductions) {
      // The lock is remembered beside its JSON form, since still_issued asks about the lock and
      // not about the argument built from it.
      deduction_locks.push_back(issue(bench_lock(kg)));
      deductions.push_back(prep_lock(deduction_locks.back()));
    }
    // Earlier rows may already have kept weights in the same map, so a refused row is compared
    // with this copy and not with an empty map.
    const auto before = kept();
    const auto answer =
        call("keep_prep_weights", {{"gross", prep_lock(gross)}, {"tare", prep_lock(tare)}, {"deductions", deductions}});
    if (c.sentence.empty()) {
      ASSERT_TRUE(answer.ok) << answer.sentence;
      // The answer is JSON text, so the id comes with quotes around it; parsing takes them off
      // before it serves as a key.
      const std::string id = json::parse(answer.json).get<std::string>();
      EXPECT_TRUE(util::is_uuid_text(id));
      // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group (8 + 1 + 4 + 1),
      // which holds the UUID version; 4 is the random kind.
      EXPECT_EQ(id[14], '4');
      EXPECT_EQ(kept().at(id), (KeptWeights{c.gross, c.tare, c.deductions}));
      EXPECT_FALSE(still_issued(gross));
      EXPECT_FALSE(still_issued(tare));
      for (const auto& lock : deduction_locks) EXPECT_FALSE(still_issued(lock));
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.sentence, c.sentence);
      EXPECT_EQ(kept(), before);
      // A refusal must leave the locks usable, or the operator would have to weigh again after a
      // mere mistake in the figures.
      EXPECT_TRUE(still_issued(gross));
      EXPECT_TRUE(still_issued(tare));
      for (const auto& lock : deduction_locks) EXPECT_TRUE(still_issued(lock));
    }
  }
}

TEST_F(KeepPrepWeights, DeductionsAbsentNullOrEmptyMeanNone) {
  // The outer optional tells "key left out" from json(nullptr), which is a key that is present
  // with the value null.
  const std::optional<json> forms[] = {std::nullopt, json(nullptr), json::array()};  // none: absent
  for (const auto& deductions : forms) {
    // A new lock for every form, because the successful call of the round before has used its lock
    // up.
    const auto net = issue(bench_lock(10.25, 2.4, 12.65));
    json args = {{"gross", prep_lock(net, "indicator_gross")}, {"tare", prep_lock(net, "indicator_tare")}};
    if (deductions) args["deductions"] = *deductions;
    const auto answer = call("keep_prep_weights", args);
    ASSERT_TRUE(answer.ok) << answer.sentence;
    EXPECT_EQ(kept().at(json::parse(answer.json).get<std::string>()), (KeptWeights{12.65, 2.4, {}}));
    // One lock carried both figures: it is used up once.
    EXPECT_FALSE(still_issued(net));
  }
  const auto net = issue(bench_lock(10.25, 2.4, 12.65));
  const auto answer = call("keep_prep_weights", {{"gross", prep_lock(net, "indicator_gross")},
                                                 {"tare", prep_lock(net, "indicator_tare")},
                                                 {"deductions", "none"}});
  EXPECT_FALSE(answer.ok);
  // Only the start of the sentence is compared. Text in place of the list is refused, not taken as
  // "no deductions", and the lock stays issued.
  EXPECT_TRUE(answer.sentence.starts_with("The console was given \"deductions\" as "))
      << answer.sentence;
  EXPECT_TRUE(still_issued(net));
}

TEST_F(KeepPrepWeights, OnlyLocksOfThePreparationScaleAreKept) {
  // This lock is truly issued and differs in its device, so the refusal can only come from the
  // scale check and not from a lock that is gone.
  serial::LockedWeight truck = bench_lock(12.5);
  truck.device_id = "truck";
  const auto other = issue(truck);
  const auto tare = issue(bench_lock(0.5));
  // Both orders are tried, so gross and tare are each checked. In the second order the gross is
  // 0.5 and the tare 12.5, which would also break the gross-above-tare rule; the expected sentence
  // shows that the scale is judged first.
  for (const auto& [gross_lock, tare_lock] : {std::pair{other, tare}, std::pair{tare, other}}) {
    const auto answer = call("keep_prep_weights", {{"gross", prep_lock(gross_lock)}, {"tare", prep_lock(tare_lock)}});
    EXPECT_EQ(answer.sentence, serial::NOT_PREP_LOCK);
  }
  const auto good = issue(bench_lock(12.5));
  // Here gross and tare are fine and only the deduction comes from the other scale. Its 12.5 would
  // also be too heavy for a gross of 12.5, yet the sentence about the scale is the one that must
  // come back.
  const auto answer = call("keep_prep_weights",
                           {{"gross", prep_lock(good)}, {"tare", prep_lock(tare)}, {"deductions", json::array({prep_lock(other)})}});
  EXPECT_EQ(answer.sentence, serial::NOT_PREP_LOCK);
  EXPECT_TRUE(still_issued(other));
  EXPECT_TRUE(still_issued(tare));
  EXPECT_TRUE(still_issued(good));
  EXPECT_TRUE(kept().empty());
}

TEST_F(KeepPrepWeights, LocksThatCannotBeUsedChangeNothing) {
  const auto net = issue(bench_lock(10.25, 2.4, 12.65));
  const auto plain = issue(bench_lock(12));
  // Has the form of a real lock but is not passed to issue(). Its 3 fits the figures (12.65 - 2.4
  // - 3 = 7.25), so the cases that use it fail for the lock being unknown and not for the weights.
  const LockedWeight never_issued = bench_lock(3);
  struct Case {
    const char* name;
    json args;
    std::string sentence;
  } cases[] = {
      {"a lock not issued", {{"gross", prep_lock(net, "indicator_gross")}, {"tare", prep_lock(never_issued)}},
       std::string(serial::LOCK_GONE)},
      {"a deduction not issued",
       {{"gross", prep_lock(net, "indicator_gross")},
        {"tare", prep_lock(net, "indicator_tare")},
        {"deductions", {prep_lock(never_issued)}}},
       std::string(serial::LOCK_GONE)},
      {"an indicator figure the lock lacks", {{"gross", prep_lock(plain)}, {"tare", prep_lock(plain, "indicator_tare")}},
       std::string(kNoIndicatorWeight)},
      // The same lock as gross and tare, both its weight: the gross is not above the tare.
      {"one lock, one figure", {{"gross", prep_lock(plain)}, {"tare", prep_lock(plain)}}, std::string(kGrossAboveTare)},
      {"a gross without its part", {{"gross", {{"lock", serial::to_json(net)}}}, {"tare", prep_lock(net, "indicator_tare")}},
       "The console was given \"gross\" without its \"part\"."},
      {"a tare as a list of one",
       {{"gross", prep_lock(net, "indicator_gross")}, {"tare", json::array({serial::to_json(net)})}},
       "The console could not use the \"tare\" it was given: invalid length 1, expected a lock and its part."},
      {"a deduction as a list of one",
       {{"gross", prep_lock(net, "indicator_gross")},
        {"tare", prep_lock(net, "indicator_tare")},
        {"deductions", {json::array({serial::to_json(plain)})}}},
       "The console could not use the \"deductions\" it was given: invalid length 1, expected a lock and its part."},
  };
  // All rows use the same `net` and `plain`. That works only as long as each refusal leaves both
  // issued, which is why this is checked after every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call("keep_prep_weights", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, c.sentence);
    EXPECT_TRUE(still_issued(net));
    EXPECT_TRUE(still_issued(plain));
    EXPECT_TRUE(kept().empty());
  }
  // A key that is left out gets a sentence of its own, different from those for a value of the
  // wrong shape.
  const auto missing = call("keep_prep_weights", {{"gross", prep_lock(net)}});
  EXPECT_EQ(missing.sentence,
            "The console was not given \"tare\", which this needs.");
}

TEST_F(KeepPrepWeights, AFailedTakeGivesBackTheLocksTakenBeforeIt) {
  const auto net = issue(bench_lock(10.25, 2.4, 12.65));
  const auto impurity = issue(bench_lock(0.5));
  // The same lock listed twice. The figures pass (2.4 + 0.5 + 0.5 = 3.4, below 12.65), so the call
  // gets as far as taking the locks, and the second take of this one finds it gone.
  const json twice = prep_lock(impurity);
  const auto answer = call("keep_prep_weights", {{"gross", prep_lock(net, "indicator_gross")},
                                                 {"tare", prep_lock(net, "indicator_tare")},
                                                 {"deductions", {twice, twice}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.sentence, serial::LOCK_GONE);
  EXPECT_TRUE(kept().empty());
  // Nothing is lost: the same weighing can be kept with the locks once.
  EXPECT_TRUE(still_issued(net));
  // This lock was itself taken once before the failure, so it has to be put back as well as the
  // one for gross and tare.
  EXPECT_TRUE(still_issued(impurity));
  const auto again = call("keep_prep_weights", {{"gross", prep_lock(net, "indicator_gross")},
                                                {"tare", prep_lock(net, "indicator_tare")},
                                                {"deductions", {twice}}});
  ASSERT_TRUE(again.ok) << again.sentence;
  EXPECT_EQ(kept().at(json::parse(again.json).get<std::string>()), (KeptWeights{12.65, 2.4, {0.5}}));
}

TEST_F(KeepPrepWeights, KeptWeightsOutliveARestart) {
  const std::string first = keep(12.65, 2.4, {0.5});
  const std::string second = keep(30, 10);
  // Builds a second object from the same store, so whatever it holds was read back from there and
  // not from the memory of `prep_`.
  const auto restored = PrepWeights::restore(*store_);
  const KeptMap expected = {{first, {12.65, 2.4, {0.5}}}, {second, {30, 10, {}}}};
  EXPECT_EQ(restored->lock().map(), expected);

  // A stored text that is not a map, or a bad entry, restores what can be read.
  EXPECT_TRUE(kept_map_from_text("not json").empty());
  EXPECT_TRUE(kept_map_from_text("[1]").empty());
  // Entries are judged one by one: "b" has a gross that is text, "c" a deduction that is text, and
  // "d" is no object. Each is dropped alone and "a" survives.
  const KeptMap partly = kept_map_from_text(
      R"({"a":{"gross":3,"tare":1,"deductions":[]},"b":{"gross":"3","tare":1,"deductions":[]},)"
      R"("c":{"gross":3,"tare":1,"deductions":["x"]},"d":7})");
  EXPECT_EQ(partly, (KeptMap{{"a", {3, 1, {}}}}));
}

}  // namespace
}  // namespace unitwall
