// The unit-wall outbox through its commands: each action kind as it is checked and stored, the
// kept weights written into units and runs and used by one save only, who is named, what a drop
// takes away, and the two list views.
#include "unitwall/outbox.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "operators/access.h"
#include "unitwall/fixture.h"

namespace unitwall {
namespace {

using nlohmann::json;

// Ada was added by the base fixture, so she can be signed in here. Saves therefore name op-ada
// unless a test signs her out.
class Outbox : public unitwall_test::UnitWallFixture {
 protected:
  Outbox() { sign_in("op-ada"); }
  kernel::Answer save(std::string kind, std::string lot, json payload) {
    return call("save_unit_wall_action", {{"kind", std::move(kind)}, {"lot", std::move(lot)}, {"payload", payload}});
  }
  // Index counts rows in the order they were inserted, and column 3 is the payload text.
  json stored_payload(std::size_t index = 0) { return json::parse(rows().at(index).at(3)); }
  // Looks at the weighings in memory only. Tests that care about the stored copy read it back with
  // PrepWeights::restore.
  bool held(const std::string& id) { return prep_->lock()->contains(id); }
  void sign_out() {
    auto locked = store_->lock();
    (void)ops_->sign_out(locked.connection(), operators::kSignOutManual);
  }
};

// Kinds are matched exactly, so "Unit" is not "unit". The lot kind may leave its lot empty, the
// vehicles kind may not, and a lot of spaces counts as none. The payload has to be an object, and
// units and runs must also name a weighing that is still kept.
TEST_F(Outbox, EachKindIsCheckedAndStored) {
  const std::string ok;
  struct Case {
    const char* name;
    std::string kind;
    std::string lot;
    json payload;
    std::string sentence;  // empty: stored
  } cases[] = {
      {"lot with an empty lot", "lot", "", {{"material", "copper"}}, ok},
      {"vehicles", "vehicles", "LOT-7", {{"vehicles", {"KA01"}}}, ok},
      {"quality", "quality", "ref:0190", {{"decision", "pass"}}, ok},
      {"finish", "finish", "LOT-7", json::object(), ok},
      {"seal_open", "seal_open", " LOT-7 ", {{"seal", "S-1"}}, ok},
      {"a quality action keeps a weighed_id it does not use", "quality", "LOT-7", {{"weighed_id", "w"}}, ok},
      {"capital letter", "Unit", "LOT-7", json::object(), std::string(kUnknownAction)},
      {"unknown kind", "bag", "LOT-7", json::object(), std::string(kUnknownAction)},
      {"three spaces as the lot", "unit", "   ", json::object(), std::string(kChooseLot)},
      {"no lot for vehicles", "vehicles", "", json::object(), std::string(kChooseLot)},
      {"a payload that is a list", "quality", "LOT-7", json::array({1, 2}), std::string(kPayloadNotObject)},
      {"a null payload", "finish", "LOT-7", nullptr, std::string(kPayloadNotObject)},
      {"a unit without weighed_id", "unit", "LOT-7", {{"gross", 5}}, std::string(kWeighOnScale)},
      {"a unit whose weighed_id is not text", "unit", "LOT-7", {{"weighed_id", 5}}, std::string(kWeighOnScale)},
      {"a unit whose weighing is not kept", "unit", "LOT-7", {{"weighed_id", "nope"}}, std::string(kWeighOnScale)},
      {"a run without outputs", "run", "LOT-7", json::object(), std::string(kWeighOnScale)},
      {"a run with no outputs", "run", "LOT-7", {{"outputs", json::array()}}, std::string(kWeighOnScale)},
  };
  // A version 7 UUID has 7 as the first digit of its third group and 8, 9, a or b as the first of
  // its fourth.
  const std::regex v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex rfc3339("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows pile up from case to case, so a refusal is checked by the count staying the same and a
    // save by the last row.
    const std::size_t before = rows().size();
    const auto answer = save(c.kind, c.lot, c.payload);
    if (!c.sentence.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.sentence, c.sentence);
      EXPECT_EQ(rows().size(), before);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.sentence;
    const std::string ref = json::parse(answer.json).get<std::string>();
    EXPECT_TRUE(std::regex_match(ref, v7)) << ref;
    const auto row = rows().back();
    EXPECT_EQ(row[0], ref);
    EXPECT_EQ(row[1], c.kind);
    EXPECT_EQ(row[2], c.lot);  // untrimmed
    EXPECT_EQ(row[4], "pending");
    EXPECT_TRUE(std::regex_match(row[5], rfc3339)) << row[5];
    json expected = c.payload;
    // The save adds these two members to the payload it was given, and the ref it adds is the one
    // it answers.
    expected["client_ref"] = ref;
    expected["operator_id"] = "op-ada";
    EXPECT_EQ(row[3], expected.dump());  // compact, members sorted
  }
}

TEST_F(Outbox, AUnitGetsItsKeptWeightsAndUsesThemOnce) {
  // Keeps one weighing with gross 12.65, tare 2.4 and two scale deductions, 0.5 and then 0.25.
  const std::string id = keep(12.65, 2.4, {0.5, 0.25});
  // The typed-in gross of 999 and the 77 on a scale deduction must not survive, because weights
  // marked as coming from the scale are taken from the kept weighing.
  const json payload = {{"weighed_id", id},
                        {"gross", 999},
                        {"unit_type", "bag"},
                        {"deductions",
                         {{{"source", "scale"}, {"kind", "dust"}},
                          {{"source", "typed"}, {"kg", 1.5}},
                          "loose text",
                          {{"source", "scale"}, {"kg", 77}}}}};
  const auto answer = save("unit", "LOT-7", payload);
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const json stored = stored_payload();
  EXPECT_EQ(stored["gross"], 12.65);
  EXPECT_EQ(stored["tare"], 2.4);
  EXPECT_EQ(stored["unit_type"], "bag");
  // Kept deductions fill the scale entries in order: the first gets 0.5, and the last gets 0.25 in
  // place of 77. The typed entry and the loose text stay where they are, unchanged.
  EXPECT_EQ(stored["deductions"], json::parse(R"([{"kg":0.5,"kind":"dust","source":"scale"},)"
                                              R"({"kg":1.5,"source":"typed"},"loose text",)"
                                              R"({"kg":0.25,"source":"scale"}])"));
  EXPECT_FALSE(held(id));
  EXPECT_TRUE(PrepWeights::restore(*store_)->lock()->empty());  // gone from the stored copy too

  // The payload is the same, but its weighing went with the first save, so the same weights cannot
  // end up in two units.
  const auto again = save("unit", "LOT-7", payload);
  EXPECT_EQ(again.sentence, kWeighOnScale);
  EXPECT_EQ(rows().size(), 1u);
}

// The number of scale entries has to equal the number of kept deductions. Too many would leave an
// entry without a weight, and too few would silently lose a weight that was taken off on the
// scale.
TEST_F(Outbox, ScaleDeductionsMustMatchTheKeptOnesOneForOne) {
  const std::string one = keep(20, 5, {1});
  const std::string none = keep(20, 5);
  const json scale = {{"source", "scale"}};
  const json typed = {{"source", "typed"}, {"kg", 2}};
  struct Case {
    const char* name;
    std::string id;
    json deductions;  // null: no deductions member
  } cases[] = {
      {"two scale deductions, one kept", one, {scale, scale}},
      {"no scale deduction, one kept", one, {typed}},
      {"no deductions list, one kept", one, nullptr},
      {"a scale deduction, none kept", none, {scale}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json payload = {{"weighed_id", c.id}};
    // The null case leaves the member out, which counts as zero scale deductions and so does not
    // match the one kept.
    if (!c.deductions.is_null()) payload["deductions"] = c.deductions;
    EXPECT_EQ(save("unit", "LOT-7", payload).sentence, kWeighOnScale);
  }
  EXPECT_TRUE(rows().empty());
  // Being refused does not use up a weighing, so the operator can correct the deductions and save
  // again.
  EXPECT_TRUE(held(one));
  EXPECT_TRUE(held(none));
  // Typed deductions are not counted: one typed entry matches a weighing that kept no scale
  // deductions.
  EXPECT_TRUE(save("unit", "LOT-7", {{"weighed_id", none}, {"deductions", {typed}}}).ok);
}

TEST_F(Outbox, ARunFillsEachOutput) {
  const std::string first = keep(12, 2);
  const std::string second = keep(8, 1, {0.5});
  // Two outputs may not share a weighing, or its weight would be counted twice within the run.
  const auto same = save("run", "LOT-7", {{"outputs", {{{"weighed_id", first}}, {{"weighed_id", first}}}}});
  EXPECT_EQ(same.sentence, kWeighOnScale);
  // The first output alone would be fine, but one unknown id refuses the whole run. Nothing is
  // stored and the first weighing stays kept.
  const auto unknown = save("run", "LOT-7", {{"outputs", {{{"weighed_id", first}}, {{"weighed_id", "x"}}}}});
  EXPECT_EQ(unknown.sentence, kWeighOnScale);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(held(first));
  EXPECT_TRUE(held(second));

  const auto answer = save("run", "LOT-7",
                           {{"outputs",
                             {{{"weighed_id", first}, {"material", "copper"}},
                              {{"weighed_id", second}, {"deductions", {{{"source", "scale"}}}}}}}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // Each output gets the weights of its own weighing: 12 and 2 for the first, 8 and 1 with the 0.5
  // deduction for the second. The first kept no deductions, so no such member is added to it.
  EXPECT_EQ(stored_payload()["outputs"],
            json::parse(R"([{"gross":12.0,"material":"copper","tare":2.0,"weighed_id":")" + first +
                        R"("},{"deductions":[{"kg":0.5,"source":"scale"}],"gross":8.0,"tare":1.0,"weighed_id":")" +
                        second + R"("}])"));
  EXPECT_FALSE(held(first));
  EXPECT_FALSE(held(second));
}

TEST_F(Outbox, AFailedInsertKeepsTheWeighing) {
  const std::string id = keep(12, 2);
  {
    auto locked = store_->lock();
    // With the table renamed the INSERT has nowhere to go, so the save fails after its weighing
    // was found and accepted.
    ASSERT_TRUE(locked->execute("ALTER TABLE unit_wall_ops RENAME TO unit_wall_ops_away").has_value());
  }
  EXPECT_EQ(save("unit", "LOT-7", {{"weighed_id", id}}).sentence, kNotSaved);
  EXPECT_TRUE(held(id));
  // The stored copy must still have it as well, or a restart of the console would lose a weighing
  // that no action has used.
  EXPECT_EQ(PrepWeights::restore(*store_)->lock()->count(id), 1u);
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("ALTER TABLE unit_wall_ops_away RENAME TO unit_wall_ops").has_value());
  }
  // The same id works once the table is back, so the operator need not weigh again.
  EXPECT_TRUE(save("unit", "LOT-7", {{"weighed_id", id}}).ok);
  EXPECT_FALSE(held(id));
}

TEST_F(Outbox, OneWeighingIsUsedByOneOfTwoSavesAtOnce) {
  // Which thread comes first is up to the scheduler, so the race is repeated to give the two saves
  // more chances to overlap.
  for (int round = 0; round < 20; ++round) {
    const std::string id = keep(12, 2);
    // Both slots exist before the threads start, so the vector does not grow and move them while
    // each thread writes to its own.
    std::vector<util::Result<std::string>> answers(2, util::fail(std::string("not run")));
    std::vector<std::thread> savers;
    for (auto& answer : answers)
      savers.emplace_back([&] { answer = save_action(*store_, *prep_, "unit", "LOT-7", {{"weighed_id", id}}, "op-ada"); });
    // Both threads must be finished before the answers are read and before id, which they hold by
    // reference, goes out of scope.
    for (auto& saver : savers) saver.join();
    // Two bools that differ mean that exactly one save got the weighing.
    EXPECT_NE(answers[0].has_value(), answers[1].has_value());
  }
  // One row for each of the 20 rounds; a weighing used twice would add one more.
  EXPECT_EQ(rows().size(), 20u);
}

TEST_F(Outbox, ASaveNeedsNoSignInAndNamesWhoeverIsSignedIn) {
  // Each case follows the one before it: signed in, then signed out, then no people at all.
  const struct {
    const char* name;
    json operator_id;
  } cases[] = {{"signed in", "op-ada"}, {"nobody signed in", nullptr}, {"no people on the console", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string("nobody signed in")) sign_out();
    if (c.name == std::string("no people on the console")) {
      auto locked = store_->lock();
      ASSERT_TRUE(locked->execute("DELETE FROM operators").has_value());
    }
    // The payload brings an operator_id of its own, and it has to be overwritten in each case,
    // even by null when nobody is signed in.
    const auto answer = save("quality", "LOT-7", {{"decision", "pass"}, {"operator_id", "forged"}});
    ASSERT_TRUE(answer.ok) << answer.sentence;
    EXPECT_EQ(stored_payload(rows().size() - 1)["operator_id"], c.operator_id);
  }
}

TEST_F(Outbox, OnlyAFailedActionIsDroppedWithoutSignInOrAuditEntry) {
  // The same drops with somebody signed in and with nobody: each answers null, only the failed row
  // goes, and the audit log is left as it was.
  for (const bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in ? "signed in" : "nobody signed in");
    if (!signed_in) sign_out();
    insert_row("ref-failed", "failed", "2024-06-01T00:00:00Z", "{}", "Lot closed.");
    insert_row("ref-pending", "pending", "2024-06-01T00:00:01Z");
    insert_row("ref-synced", "synced", "2024-06-01T00:00:02Z");
    // Counted after the sign-out, so that only the drops can change it.
    const auto audit_before = audit_entries().size();
    // The failed ref comes twice: the second drop finds no row left and still answers null, just
    // like the unknown ref. A repeated request is therefore not an error.
    for (const char* ref : {"ref-pending", "ref-synced", "ref-unknown", "ref-failed", "ref-failed"}) {
      SCOPED_TRACE(ref);
      const auto answer = call("drop_unit_wall_action", {{"clientRef", ref}});
      ASSERT_TRUE(answer.ok) << answer.sentence;
      EXPECT_EQ(answer.json, "null");
    }
    const auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0][0], "ref-pending");
    EXPECT_EQ(left[1][0], "ref-synced");
    EXPECT_EQ(audit_entries().size(), audit_before);
    auto locked = store_->lock();
    // Clears the two rows that were left, since the second pass inserts the same refs and again
    // expects exactly two to remain.
    ASSERT_TRUE(locked->execute("DELETE FROM unit_wall_ops").has_value());
  }
}

// b and c share a created_at, so their order depends on the tie-break, and d was inserted last but
// is the oldest by time.
TEST_F(Outbox, TheListViews) {
  insert_row("a", "synced", "2024-06-01T00:00:00Z");
  insert_row("b", "failed", "2024-06-01T00:00:01Z", R"({"x":1})", "Lot closed.");
  insert_row("c", "pending", "2024-06-01T00:00:01Z", "not json");
  insert_row("d", "pending", "2024-05-31T00:00:00Z");
  auto refs = [](const std::vector<UnitWallOp>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.client_ref);
    return out;
  };
  {
    auto locked = store_->lock();
    // With true the list leaves out synced actions but keeps failed ones, oldest first. b comes
    // before c because it was inserted first.
    EXPECT_EQ(refs(list_ops(locked.connection(), true)), (std::vector<std::string>{"d", "b", "c"}));
    // With false every state is listed, newest first, and the tie turns round as well: c before b.
    EXPECT_EQ(refs(list_ops(locked.connection(), false)), (std::vector<std::string>{"c", "b", "a", "d"}));
  }
  const auto answer = call("unit_wall_actions", json::object());
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const json list = json::parse(answer.json);
  ASSERT_EQ(list.size(), 4u);
  // The first entry is c, whose payload text is not JSON. It is shown as null, so one bad row does
  // not spoil the whole list.
  EXPECT_EQ(list[0]["payload"], nullptr);
  // Parsed with ordered_json because plain json sorts its members, which would hide the order in
  // which the command writes them.
  EXPECT_EQ(nlohmann::ordered_json::parse(answer.json)[1].dump(),
            R"({"client_ref":"b","kind":"unit","lot":"LOT-1","payload":{"x":1},"state":"failed",)"
            R"("message":"Lot closed.","created_at":"2024-06-01T00:00:01Z"})");
  EXPECT_EQ(list[2]["message"], nullptr);
}

TEST_F(Outbox, ListsStopAt500Rows) {
  EXPECT_EQ(call("unit_wall_actions", json::object()).json, "[]");
  {
    auto locked = store_->lock();
    // One transaction around all 600 inserts spares a separate commit for each row.
    ASSERT_TRUE(locked->execute("BEGIN").has_value());
    // Row i is created i seconds after midnight, so r599 has 00:09:59 and the order by time is
    // also the order by name. State is left to its default, which is why the rows show up as
    // pending.
    for (int i = 0; i < 600; ++i)
      ASSERT_TRUE(locked
                      ->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, created_at) "
                                "VALUES (?1, 'lot', '', '{}', ?2)",
                                fmt::format("r{:03}", i), fmt::format("2024-06-01T00:{:02}:{:02}Z", i / 60, i % 60))
                      .has_value());
    ASSERT_TRUE(locked->execute("COMMIT").has_value());
    // Oldest first, so the limit cuts off the newest: r000 to r499 are listed and r500 to r599
    // have to wait.
    const auto pending = list_ops(locked.connection(), true);
    ASSERT_EQ(pending.size(), 500u);
    EXPECT_EQ(pending.front().client_ref, "r000");
    EXPECT_EQ(pending.back().client_ref, "r499");
    // Newest first, so here the limit cuts off the oldest: 500 rows counted down from r599 end at
    // r100.
    const auto history = list_ops(locked.connection(), false);
    ASSERT_EQ(history.size(), 500u);
    EXPECT_EQ(history.front().client_ref, "r599");
    EXPECT_EQ(history.back().client_ref, "r100");
  }
}

}  // namespace
}  // namespace unitwall
