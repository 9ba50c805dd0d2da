// Refinery actions: the server path of each kind built from its ids and read back from the stored
// row, the unit table, writing a weight into a payload, and the save through the command with its
// locks (taken on success, every one still issued after any failure).
#include "refinery/actions.h"

#include <gtest/gtest.h>

#include <regex>

#include "audit/list.h"
#include "refinery/fixture.h"
#include "refinery/outbox.h"

namespace refinery {
namespace {

using nlohmann::json;
using std::nullopt;
using std::optional;
using std::string;

constexpr const char* kChooseBatch = "Choose the batch first.";

// One call of action_path with its result. A refusal and a path share one column because the test
// compares whichever of the two comes back.
struct PathCase {
  const char* name;
  const char* kind;
  const char* lot;
  // For a reroute the stage column carries the output's id: "out 1" ends up after outputs/ in the
  // path. nullopt, an empty text and a text of blanks are all refused alike where the id is
  // needed.
  optional<string> run, stage;
  const char* expected;  // the path, or the refusal
  optional<string> read_run, read_stage;
};

// The kind is matched exactly, then the ids it needs are checked, and their order depends on the
// kind: with both missing, a reroute asks for the batch first but complete asks for the stage
// first. Ids are trimmed before they are percent-encoded, so a slash becomes %2F and can't split a
// segment, while a colon stays as it is.
const PathCase kPathCases[] = {
    {"a new lot needs no id", "lot", "", nullopt, nullopt, "/api/v1/native/refinery/lots", nullopt, nullopt},
    {"a batch under a lot with a space", "run", "L 1", nullopt, nullopt, "/api/v1/native/refinery/lots/L%201/runs",
     nullopt, nullopt},
    {"a stage: a local lot keeps its colon, blanks are trimmed", "stage", "ref:0190-ab", " 7 ", nullopt,
     "/api/v1/native/refinery/lots/ref:0190-ab/runs/7/stages", "7", nullopt},
    {"a sample under a run with a slash", "sample", "L", "A/B", nullopt,
     "/api/v1/native/refinery/lots/L/runs/A%2FB/samples", "A/B", nullopt},
    {"a reroute's output is not read back", "reroute", "L", "7", "out 1",
     "/api/v1/native/refinery/lots/L/runs/7/outputs/out%201/reroute", "7", nullopt},
    {"complete", "complete", "L 1", "7", "ref:ab/c", "/api/v1/native/refinery/lots/L%201/runs/7/stages/ref:ab%2Fc/complete",
     "7", "ref:ab/c"},
    {"outputs under an accented run", "outputs", "L", "\xC3\xA9", "S", "/api/v1/native/refinery/lots/L/runs/%C3%A9/stages/S/outputs",
     "\xC3\xA9", "S"},
    {"a kind in the wrong case", "Lot", "", nullopt, nullopt, "That action is not known.", nullopt, nullopt},
    {"a segment name is no kind", "runs", "L", "7", nullopt, "That action is not known.", nullopt, nullopt},
    {"a batch without its lot", "run", "  ", nullopt, nullopt, "Choose the lot first.", nullopt, nullopt},
    {"a stage without its run", "stage", "L", nullopt, nullopt, kChooseBatch, nullopt, nullopt},
    {"a stage with an empty run", "stage", "L", "", nullopt, kChooseBatch, nullopt, nullopt},
    {"a stage with a run of spaces", "stage", "L", "   ", nullopt, kChooseBatch, nullopt, nullopt},
    {"a reroute with neither: the run first", "reroute", "L", nullopt, nullopt, kChooseBatch, nullopt, nullopt},
    {"a reroute without its output", "reroute", "L", "7", nullopt, "Choose the output first.", nullopt, nullopt},
    {"complete without its stage", "complete", "L", nullopt, nullopt, "Choose the stage first.", nullopt, nullopt},
    // No stored path ever holds an empty segment: the server could never take it.
    {"a stage without its lot", "stage", "", "7", nullopt, "Choose the lot first.", nullopt, nullopt},
    {"a sample without its lot", "sample", " ", "7", nullopt, "Choose the lot first.", nullopt, nullopt},
    {"complete without its run", "complete", "L", nullopt, "S", kChooseBatch, nullopt, nullopt},
    {"outputs without its lot", "outputs", "", "7", "S", "Choose the lot first.", nullopt, nullopt},
    // Nor a segment that would name the folder or its parent.
    {"a lot of two dots", "run", "..", nullopt, nullopt, "Choose the lot first.", nullopt, nullopt},
    {"a run of one dot", "sample", "L", " . ", nullopt, kChooseBatch, nullopt, nullopt},
    {"dots inside an id are kept", "run", "a..b", nullopt, nullopt, "/api/v1/native/refinery/lots/a..b/runs", nullopt,
     nullopt},
};

TEST(RefineryPaths, EachKindBuildsItsPathFromItsIds) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.name);
    auto path = action_path(c.kind, c.lot, c.run, c.stage);
    EXPECT_EQ(path ? *path : path.error(), c.expected);
  }
}

// segment_after looks for the first segment equal to the name and decodes the one behind it. In
// lots/runs/runs/7 the lot itself is called runs, so the answer is the second runs and not 7.
// Escapes that aren't two hex digits stay as they stand: %zz%4 comes back unchanged.
TEST(RefineryPaths, TheRunAndStageAreReadBackFromTheFirstSegmentAfterTheirName) {
  const struct {
    const char* path;
    optional<string> run, stage;
  } cases[] = {
      {"/api/v1/native/refinery/lots/L/runs/A%2FB/stages/%C3%A9/complete", "A/B", "\xC3\xA9"},
      {"/api/v1/native/refinery/lots/runs/runs/7", "runs", nullopt},    // the first "runs" only
      {"/api/v1/native/refinery/lots/L/runs//stages/S/outputs", nullopt, "S"},  // empty: none, no later look
      {"/api/v1/native/refinery/lots/L/runs", nullopt, nullopt},
      {"runs/%zz%4", "%zz%4", nullopt},
      {"", nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(segment_after(c.path, "runs"), c.run);
    EXPECT_EQ(segment_after(c.path, "stages"), c.stage);
  }
}

// Units are matched without regard to case, so Mg means milligrams here and not megagrams. Results
// are rounded to six decimals: 1.2345678 kg is 0.0012345678 t and is sent as 0.001235, and
// 0.0000004 kg becomes 0.0.
TEST(RefineryUnits, EachUnitHasItsFactorAndAnUnknownOneNone) {
  const struct {
    const char* unit;
    double kg;
    const char* expected;  // JSON text or the refusal
  } cases[] = {
      {"kg", 12.5, "12.5"},
      {"KG", 12.5, "12.5"},
      {"g", 1.2345678, "1234.5678"},
      {"Mg", 0.0012345678, "1234.5678"},
      {"t", 1.2345678, "0.001235"},
      {"mt", 2500, "2.5"},
      {"TON", 2500, "2.5"},
      {"tonne", -1.2345678, "-0.001235"},
      {"kg", 0.0000004, "0.0"},
      {"mg", 1e300, "null"},  // beyond a double: not a number to send
      {"", 1, "The console can't weigh in ."},
      {"lb", 1, "The console can't weigh in lb."},
      {"kgs", 1, "The console can't weigh in kgs."},
      {"k\xC3\xA9", 1, "The console can't weigh in k\xC3\xA9."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    auto value = weight_in(c.kg, c.unit);
    // The JSON text is compared, not the double, so the test also fixes the digits that are sent.
    // nlohmann writes a number that isn't finite as null.
    EXPECT_EQ(value ? value->dump() : value.error(), c.expected);
  }
  // An unknown unit never counts as kilograms.
  EXPECT_EQ(unit_factor("lbs"), nullopt);
  // An empty unit has no factor either; it doesn't fall back to kilograms.
  EXPECT_EQ(unit_factor(""), nullopt);
  EXPECT_EQ(unit_factor("KG"), 1.0);
}

// A path is split at its dots. A segment that reads as an unsigned 64-bit number, with at most one
// plus before it, is a list index, and another segment is a member name. So 18446744073709551615
// is still an index, while one more overflows and turns into a name, which changes the refusal
// from the list sentence to the record sentence.
TEST(RefineryPutWeight, PathsReachMembersAndListElements) {
  const struct {
    const char* name;
    const char* payload;
    const char* path;
    const char* expected;  // the payload afterwards, or the refusal
    // Records are added while the path is walked and aren't removed when a later segment fails.
    // For outputs.0.gross in {} the member outputs is added as a record first, and then index 0
    // finds no list in it.
    const char* after_refusal = nullptr;  // the payload a refusal leaves, when it changed
  } cases[] = {
      {"a member", "{}", "gross", R"({"gross":5})"},
      {"a missing record on the way is added", "{}", "a.b", R"({"a":{"b":5}})"},
      {"an element's member", R"({"outputs":[{}]})", "outputs.0.gross", R"({"outputs":[{"gross":5}]})"},
      {"an index after a plus", R"({"outputs":[{}]})", "outputs.+0.gross", R"({"outputs":[{"gross":5}]})"},
      {"an element replaced", "[1,2]", "1", "[1,5]"},
      {"an empty path is an empty member", "{}", "", R"({"":5})"},
      {"two dots give an empty member", "{}", "a..b", R"({"a":{"":{"b":5}}})"},
      {"a member replaced", R"({"gross":1,"tare":2})", "gross", R"({"gross":5,"tare":2})"},
      {"past the end", R"({"outputs":[{}]})", "outputs.1.gross", "outputs.1.gross points past the end of the list."},
      {"no list: the record added stays", "{}", "outputs.0.gross", "outputs.0.gross doesn't point into a list.",
       R"({"outputs":{}})"},
      {"no record at the top", "null", "gross", "gross doesn't point into a record."},
      {"a number on the way", R"({"a":1})", "a.b", "a.b doesn't point into a record."},
      {"a digit key is an index", R"({"7":1})", "7", "7 doesn't point into a list."},
      {"the largest index is an index", R"({"x":[0]})", "x.18446744073709551615",
       "x.18446744073709551615 points past the end of the list."},
      {"beyond 64 bits it is a key", R"({"x":[0]})", "x.18446744073709551616",
       "x.18446744073709551616 doesn't point into a record."},
      {"two pluses make a key", R"({"x":[0]})", "x.++0", "x.++0 doesn't point into a record."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json payload = json::parse(c.payload);
    auto put = put_weight(payload, c.path, 5);
    if (put) {
      EXPECT_EQ(payload.dump(), c.expected);
    } else {
      EXPECT_EQ(put.error(), c.expected);
      // The payload is compared with the case's own text, so a payload in the table has to be
      // written as dump writes it: no blanks, and members in alphabetical order.
      EXPECT_EQ(payload.dump(), c.after_refusal ? c.after_refusal : c.payload);
    }
  }
}

// Calls the real command through the dispatcher, so that argument reading, path building, the
// taking of locks and the insert are tested together.
class SaveRefineryAction : public refinery_test::RefineryFixture {
 protected:
  // The base constructor has already added op-ada to the operators, which the sign-in needs to
  // find the person.
  SaveRefineryAction() { sign_in("op-ada"); }

  // The record form of one weight: where it goes in the payload, the unit to write it in and the
  // lock it was read under. The command also takes the same three values as a plain list.
  static json weighed(const char* path, const char* unit, const serial::LockedWeight& lock) {
    return {{"path", path}, {"unit", unit}, {"lock", serial::to_json(lock)}};
  }
  kernel::Answer save(json args) { return call("save_refinery_action", std::move(args)); }
};

TEST_F(SaveRefineryAction, StoresThePathPayloadAndLocksPending) {
  // Two locks in different units: 1.2345678 kg is stored in T as 0.001235, and 0.25 kg stays 0.25.
  const auto gross = issue(bench_lock(1.2345678));
  const auto tare = issue(bench_lock(0.25));
  auto answer = save({{"kind", "complete"},
                      {"lot", "L 1"},
                      {"run", "7"},
                      {"stage", "ref:ab/c"},
                      {"payload", {{"zeta", 1}, {"client_ref", "theirs"}, {"operator_id", "someone"}, {"alpha", true}}},
                      // The list form: path, unit, lock.
                      {"weighed", {weighed("gross", "T", gross), json::array({"tare", "kg", serial::to_json(tare)})}}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // The answer's JSON is the new action's reference as a quoted text, the same value that stands
  // in client_ref.
  const string ref = json::parse(answer.json).get<string>();
  // The shape of a version 7 UUID: the third group starts with 7 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(ref, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  const auto& row = stored[0];
  EXPECT_EQ(row.at("kind"), "complete");
  EXPECT_EQ(row.at("lot"), "L 1");
  EXPECT_EQ(row.at("path"), "/api/v1/native/refinery/lots/L%201/runs/7/stages/ref:ab%2Fc/complete");
  // The caller's client_ref and operator_id are replaced by the new reference and the signed-in
  // person, so a caller can't save under another name. The unit comes out as T, although the tare
  // was written in kg. Members are in alphabetical order because nlohmann keeps its objects
  // sorted.
  EXPECT_EQ(row.at("payload"), R"({"alpha":true,"client_ref":")" + ref +
                                   R"(","gross":0.001235,"operator_id":"op-ada","tare":0.25,"unit":"T","zeta":1})");
  EXPECT_EQ(row.at("state"), "pending");
  EXPECT_EQ(row.at("message"), "NULL");
  EXPECT_EQ(row.at("synced_at"), "NULL");
  EXPECT_TRUE(std::regex_match(row.at("created_at"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The locks are kept whole and in the order of the weights. Dropping a failed action needs this
  // text to give them back.
  EXPECT_EQ(row.at("locks"), "[" + serial::to_json(gross).dump() + "," + serial::to_json(tare).dump() + "]");
  // A successful save uses the locks up: the Reader no longer knows them, so the same reading
  // can't be saved twice.
  EXPECT_FALSE(still_issued(gross));
  EXPECT_FALSE(still_issued(tare));

  // The history lists it with the run and the stage read back.
  auto listed = call("refinery_actions");
  ASSERT_TRUE(listed.ok);
  const json list = json::parse(listed.json);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["run"], "7");
  EXPECT_EQ(list[0]["stage"], "ref:ab/c");
  EXPECT_EQ(list[0]["payload"]["operator_id"], "op-ada");
}

// A payload left out counts as null and becomes a record when the reference and the person are
// added. That is too late for a weight, which needs a record to go into, as the refusal for a path
// into nothing shows.
TEST_F(SaveRefineryAction, ANullPayloadWithoutWeightsIsJustTheReferenceAndThePerson) {
  auto answer = save({{"kind", "lot"}, {"lot", ""}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const string ref = json::parse(answer.json).get<string>();
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("payload"), R"({"client_ref":")" + ref + R"(","operator_id":"op-ada"})");
  EXPECT_EQ(stored[0].at("locks"), "[]");
  EXPECT_EQ(stored[0].at("path"), "/api/v1/native/refinery/lots");
}

// The cases share two issued locks and run one after the other, so a lock lost in one case also
// fails the cases behind it. Refusals before the first take and refusals after it must leave the
// same state: no row and both locks issued.
TEST_F(SaveRefineryAction, EveryRefusalStoresNothingAndLeavesEveryLockIssued) {
  const auto first = issue(bench_lock(10));
  const auto second = issue(bench_lock(2));
  // Built like the others but not handed to the Reader, so only the Reader's own list tells it
  // apart. In its case it comes second, after a lock that can be taken.
  const auto never = bench_lock(3);  // not issued by the Reader
  // Both weights are good, so the cases that use them are refused for the kind or the missing
  // batch and not for a lock.
  const json two = json::array({weighed("gross", "kg", first), weighed("tare", "kg", second)});
  const struct {
    const char* name;
    json args;
    string sentence;
  } cases[] = {
      {"a kind in the wrong case", {{"kind", "Lot"}, {"lot", "L"}, {"weighed", two}}, "That action is not known."},
      {"a missing batch", {{"kind", "stage"}, {"lot", "L"}, {"weighed", two}}, kChooseBatch},
      {"a lock that was not issued",
       {{"kind", "run"}, {"lot", "L"}, {"payload", json::object()},
        {"weighed", {weighed("gross", "kg", first), weighed("tare", "kg", never)}}},
       string(serial::LOCK_GONE)},
      {"an unknown unit", {{"kind", "run"}, {"lot", "L"}, {"payload", json::object()},
                           {"weighed", {weighed("gross", "kg", first), weighed("tare", "lb", second)}}},
       "The console can't weigh in lb."},
      {"a path into nothing", {{"kind", "run"}, {"lot", "L"}, {"weighed", {weighed("gross", "kg", first)}}},
       "gross doesn't point into a record."},
      {"outputs that are no list",
       {{"kind", "outputs"}, {"lot", "L"}, {"run", "7"}, {"stage", "S"}, {"payload", json::object()},
        {"weighed", {weighed("outputs.0.gross", "kg", first)}}},
       "outputs.0.gross doesn't point into a list."},
      {"past the end of the outputs",
       {{"kind", "outputs"}, {"lot", "L"}, {"run", "7"}, {"stage", "S"}, {"payload", {{"outputs", {json::object()}}}},
        {"weighed", {weighed("outputs.1.gross", "kg", first)}}},
       "outputs.1.gross points past the end of the list."},
      // A list cannot carry the action's client_ref and person: refused before any take.
      {"a list payload", {{"kind", "run"}, {"lot", "L"}, {"payload", {0}}, {"weighed", {weighed("0", "kg", first)}}},
       string(kPayloadNotRecord)},
      {"a text payload", {{"kind", "lot"}, {"lot", ""}, {"payload", "text"}}, string(kPayloadNotRecord)},
      // The same lock twice: the second take fails and the first is given back.
      {"the same lock twice", {{"kind", "run"}, {"lot", "L"}, {"payload", json::object()},
                               {"weighed", {weighed("gross", "kg", first), weighed("tare", "kg", first)}}},
       string(serial::LOCK_GONE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = save(c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, c.sentence);
    EXPECT_TRUE(rows().empty());
    // In the case with the same lock twice, this holds only because the first take is undone when
    // the second fails.
    EXPECT_TRUE(still_issued(first));
    EXPECT_TRUE(still_issued(second));
  }
}

// The latest point of failure: the path, the weights and the locks were all accepted, and only the
// row can't be written.
TEST_F(SaveRefineryAction, AnInsertThatFailsGivesEveryLockBack) {
  const auto gross = issue(bench_lock(10));
  {
    // The block ends before the save, which frees the store for the command. The trigger makes
    // SQLite abort each insert into the table, and the save must answer with its own sentence
    // instead of the trigger's text.
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON refinery_ops "
                                    "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;")
                    .has_value());
  }
  auto answer = save({{"kind", "run"}, {"lot", "L"}, {"payload", json::object()}, {"weighed", {weighed("gross", "g", gross)}}});
  EXPECT_EQ(answer.sentence, kNotSaved);
  EXPECT_TRUE(still_issued(gross));
  EXPECT_TRUE(rows().empty());
}

// Nobody is signed in for either call, so only the order of the checks decides the sentence: a
// wrong kind is named first, and a right one gets as far as the sign-in.
TEST_F(SaveRefineryAction, TheKindIsCheckedBeforeTheSignIn) {
  sign_out();
  EXPECT_EQ(save({{"kind", "Lot"}, {"lot", ""}}).sentence, "That action is not known.");
  EXPECT_EQ(save({{"kind", "lot"}, {"lot", ""}}).sentence, kSignInOnConsole);
  EXPECT_TRUE(rows().empty());
}

// Builds on the save tests because a row to drop has to hold locks that a real save took.
class DropRefineryAction : public SaveRefineryAction {
 protected:
  // A complete action with two weighed locks, refused by the server.
  std::pair<string, std::vector<serial::LockedWeight>> failed_complete() {
    const auto gross = issue(bench_lock(10));
    const auto tare = issue(bench_lock(2));
    auto answer = save({{"kind", "complete"}, {"lot", "L"}, {"run", "7"}, {"stage", "S"}, {"payload", json::object()},
                        {"weighed", {weighed("gross", "kg", gross), weighed("tare", "kg", tare)}}});
    // ASSERT_TRUE would not compile here, since it returns without a value and this function has
    // one to return.
    EXPECT_TRUE(answer.ok) << answer.sentence;
    const string ref = json::parse(answer.json).get<string>();
    // The state is written straight into the row; nothing is sent to the test server.
    set_state(ref, "failed");
    return {ref, {gross, tare}};
  }
  void set_state(const string& ref, const string& state) {
    auto locked = store_->lock();
    // A failed ASSERT leaves this helper only, and the test that called it goes on.
    ASSERT_TRUE(locked->execute("UPDATE refinery_ops SET state = ?2 WHERE client_ref = ?1", ref, state).has_value());
  }
  kernel::Answer drop(const string& ref) { return call("drop_refinery_action", {{"clientRef", ref}}); }
};

TEST_F(DropRefineryAction, AFailedActionGivesItsLocksBackOnce) {
  auto [ref, locks] = failed_complete();
  // Checked before the drop: if the save had not taken the lock, finding it issued afterwards
  // would prove nothing.
  EXPECT_FALSE(still_issued(locks[0]));

  auto dropped = drop(ref);
  ASSERT_TRUE(dropped.ok) << dropped.sentence;
  EXPECT_EQ(dropped.json, "null");
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(still_issued(locks[0]));
  EXPECT_TRUE(still_issued(locks[1]));
  // The count shows what still_issued can't: each lock is back once, with no second copy.
  EXPECT_EQ(reader_->test_locks().size(), 2u);

  // Again: nothing found, nothing given twice.
  EXPECT_TRUE(drop(ref).ok);
  EXPECT_EQ(reader_->test_locks().size(), 2u);

  // The weights can be saved again without weighing anew.
  auto again = save({{"kind", "complete"}, {"lot", "L"}, {"run", "7"}, {"stage", "S"}, {"payload", json::object()},
                     {"weighed", {weighed("gross", "kg", locks[0]), weighed("tare", "kg", locks[1])}}});
  EXPECT_TRUE(again.ok) << again.sentence;
}

// A lock returns with the time of the drop and not with its first time. The drop comes 30 hours
// after the weighing; 23 hours later the lock is 53 hours old by its first time but still good,
// and 25 hours after the drop it has run out.
TEST_F(DropRefineryAction, ALockGivenBackADayLaterHasAFreshDay) {
  auto [ref, locks] = failed_complete();
  clock_.advance(std::chrono::hours(30));
  ASSERT_TRUE(drop(ref).ok);
  clock_.advance(std::chrono::hours(23));
  EXPECT_TRUE(still_issued(locks[0]));
  clock_.advance(std::chrono::hours(2));
  EXPECT_FALSE(still_issued(locks[0]));
}

// The row's state decides whether a drop does anything. The answer is ok in each case, so the test
// looks at the rows and the locks instead.
TEST_F(DropRefineryAction, OnlyAFailedRowIsDroppedAndOnlyReadableLocksComeBack) {
  auto [ref, locks] = failed_complete();
  for (const char* state : {"pending", "synced"}) {
    SCOPED_TRACE(state);
    set_state(ref, state);
    EXPECT_TRUE(drop(ref).ok);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_FALSE(still_issued(locks[0]));
  }
  // The row from failed_complete stays synced from here on and is the one row counted in the loop
  // below.
  EXPECT_TRUE(drop("no-such-action").ok);

  // The last text holds a good lock followed by a number. One entry that can't be read means that
  // none is given back, not even the good one.
  const std::optional<string> unreadable[] = {nullopt, "[]", "not json", "[" + serial::to_json(locks[0]).dump() + ",1]"};
  for (const auto& kept : unreadable) {
    SCOPED_TRACE(kept.value_or("NULL"));
    // The same reference is used in each round, after the drop has removed the row of the round
    // before.
    insert_op("r-old", "complete", "/api/v1/native/refinery/lots/L/runs/7/stages/S/complete", "failed",
              "2024-06-01T00:00:00Z", kept);
    EXPECT_TRUE(drop("r-old").ok);
    EXPECT_EQ(rows().size(), 1u);  // the old row is gone, the synced one stays
    EXPECT_FALSE(still_issued(locks[0]));
  }
}

// A drop works with nobody signed in, whether it keeps the row or removes it.
TEST_F(DropRefineryAction, NeedsNoSignInAndWritesNoAuditEntry) {
  auto [ref, locks] = failed_complete();
  // Takes the store's lock for the length of one count, so the drops in between can use the store.
  // The list is limited to 500 entries, far more than this test writes.
  const auto audit_count = [this] {
    auto locked = store_->lock();
    return audit::list(locked.connection(), std::nullopt, std::nullopt, 500).size();
  };
  sign_out();
  // Counted after the sign-out, so that an entry written by the sign-out itself isn't taken for
  // one of the drop.
  const auto audit_before = audit_count();
  for (const char* state : {"pending", "synced"}) {
    SCOPED_TRACE(state);
    set_state(ref, state);
    const auto kept = drop(ref);
    ASSERT_TRUE(kept.ok) << kept.sentence;
    // The answer is null for a kept row as well as for a dropped one; a caller can't tell them
    // apart by it.
    EXPECT_EQ(kept.json, "null");
    EXPECT_EQ(rows().size(), 1u);
  }
  set_state(ref, "failed");
  const auto dropped = drop(ref);
  ASSERT_TRUE(dropped.ok) << dropped.sentence;
  EXPECT_EQ(dropped.json, "null");
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(still_issued(locks[0]));
  EXPECT_TRUE(still_issued(locks[1]));
  EXPECT_EQ(audit_count(), audit_before);
}

}  // namespace
}  // namespace refinery
