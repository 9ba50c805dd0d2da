// Pages of the audit log and the open tamper warning, on a real encrypted database.
#include "audit/list.h"

#include <gtest/gtest.h>

#include "audit/log.h"
#include "operators/fixture.h"
#include "util/uuid.h"

namespace audit {
namespace {

class AuditList : public ::testing::Test {
 protected:
  // In a new log the first entry gets seq 1 and each call adds one; the tests count on those
  // numbers.
  void add(const std::string& action) { ASSERT_TRUE(append(db_, {.action = action}, "1.0").has_value()); }
  std::vector<std::int64_t> seqs(std::optional<std::string_view> prefix, std::optional<std::int64_t> before,
                                 std::int64_t limit) {
    std::vector<std::int64_t> out;
    for (const auto& entry : list(db_, prefix, before, limit)) out.push_back(entry.seq);
    return out;
  }
  // Reduces the three outcomes to a seq or nullopt. A state that could not be read also ends as
  // nullopt, but fails the test first.
  std::optional<std::int64_t> warning() {
    auto open = tamper_warning(db_);
    EXPECT_TRUE(open.has_value()) << open.error();
    return open && *open ? std::optional((*open)->seq) : std::nullopt;
  }
  // A row stored behind the log's back, its `at` a blob: it cannot be read as an entry.
  void add_unreadable(const std::string& action) {
    // Only at is unreadable; the action stays plain text, so a query can still select the row by
    // it. The seq is left to SQLite, and the genesis hash merely fills both hash columns.
    ASSERT_TRUE(db_.execute("INSERT INTO audit_log (id, at, action, app_version, prev_hash, hash) "
                            "VALUES (?1, X'3230', ?2, '1.0', ?3, ?3)",
                            util::uuid_v4(), action, std::string(kGenesisHash))
                    .has_value());
  }

  // Has to be declared before db_, which opens its file inside this folder. Members are destroyed
  // in reverse, so the database closes before the folder goes.
  core_test::TempFolder folder_{"audit-list"};
  core::Connection db_ = operators_test::open_console_database(folder_ / "console.sqlite");
};

TEST_F(AuditList, PrefixesPagesAndLimits) {
  add("operator.signed_in");   // 1
  add("operators.synced");     // 2
  add("operator.signed_out");  // 3
  add("device.saved");         // 4
  add("100%.odd");             // 5
  add("100.plain");            // 6
  // The prefix works as a LIKE pattern. "100%" loses its percent sign and becomes 100, which finds
  // both 100%.odd and 100.plain. The dot is an ordinary character, so "operator." does not match
  // operators.synced. The before bound is exclusive: before 6 with limit 2 gives 5 and 4. Limits
  // under 1 are raised to 1.
  struct Case {
    const char* name;
    std::optional<std::string_view> prefix;
    std::optional<std::int64_t> before;
    std::int64_t limit;
    std::vector<std::int64_t> seqs;
  } cases[] = {
      {"everything, newest first", std::nullopt, std::nullopt, 100, {6, 5, 4, 3, 2, 1}},
      {"limit 0 gives one", std::nullopt, std::nullopt, 0, {6}},
      {"negative limit gives one", std::nullopt, std::nullopt, -7, {6}},
      {"before 1 is empty", std::nullopt, 1, 100, {}},
      {"before the newest leaves it out", std::nullopt, 6, 2, {5, 4}},
      {"operator. without operators.synced", "operator.", std::nullopt, 100, {3, 1}},
      {"operator with both", "operator", std::nullopt, 100, {3, 2, 1}},
      {"capitals match too", "OPERATOR.SIGNED", std::nullopt, 100, {3, 1}},
      {"underscore matches any one character", "operator.signed_", std::nullopt, 100, {3, 1}},
      {"percent signs are removed", "100%", std::nullopt, 100, {6, 5}},
      {"empty prefix", "", std::nullopt, 100, {6, 5, 4, 3, 2, 1}},
      {"no match", "camera.", std::nullopt, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seqs(c.prefix, c.before, c.limit), c.seqs);
  }
}

TEST_F(AuditList, LimitIsAtMost500) {
  // Rows written directly in one transaction: the list does not check the chain.
  auto tx = core::Transaction::begin(db_);
  ASSERT_TRUE(tx.has_value());
  // Ten rows more than the cap. All share one time, so their order can come only from seq.
  for (int i = 0; i < 510; ++i) {
    ASSERT_TRUE(db_.execute("INSERT INTO audit_log (id, at, action, app_version, prev_hash, hash) "
                            "VALUES (?1, '2024-06-03T12:00:00.000Z', 'device.saved', '1.0', ?2, ?2)",
                            util::uuid_v4(), std::string(kGenesisHash))
                    .has_value());
  }
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(list(db_, std::nullopt, std::nullopt, 1000).size(), 500u);
  // The page holds the newest 500 of 510 rows, seq 510 down to 11, so it is the oldest ten that
  // are cut off.
  EXPECT_EQ(list(db_, std::nullopt, std::nullopt, 1000).back().seq, 11);
}

TEST_F(AuditList, AnUnreadableLogListsNothing) {
  // Dropping a table fires no delete triggers in SQLite, so none has to be removed first.
  ASSERT_TRUE(db_.execute_batch("DROP TABLE audit_log;").has_value());
  // The list has no way to report an error and comes back empty, while tamper_warning returns a
  // result that can fail.
  EXPECT_TRUE(list(db_, std::nullopt, std::nullopt, 10).empty());
  const auto state = tamper_warning(db_);  // never "no warning"
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), kTamperUnchecked);
}

TEST_F(AuditList, TamperStateOfALogWithUnreadableRows) {
  // An unreadable row matters only if it could decide the state. As the newest detection, or as an
  // acknowledgement after a detection, it makes the state an error. Behind a newer readable
  // detection, under another action, or as an acknowledgement with nothing to close, it changes
  // nothing.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> rows;  // action, readable; oldest first
    std::optional<std::int64_t> warning;             // when the state can be read
    bool readable;
  } cases[] = {
      {"the newest detection unreadable", {{"audit.tamper_detected", true}, {"audit.tamper_detected", false}},
       std::nullopt, false},
      {"the newest acknowledgement unreadable",
       {{"audit.tamper_detected", true}, {"audit.tamper_acknowledged", false}}, std::nullopt, false},
      {"an older detection unreadable", {{"audit.tamper_detected", false}, {"audit.tamper_detected", true}}, 2, true},
      {"another action unreadable", {{"audit.tamper_detected", true}, {"device.saved", false}}, 1, true},
      {"an unreadable acknowledgement, no detection", {{"audit.tamper_acknowledged", false}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing sqlite_sequence makes seq start at 1 again; without that the numbering would run on
    // from the previous case and the expected 2 and 1 would be wrong. IF EXISTS is needed because
    // the trigger is already gone after the first round.
    ASSERT_TRUE(db_.execute_batch("DROP TRIGGER IF EXISTS audit_log_no_delete; DELETE FROM audit_log; "
                                  "DELETE FROM sqlite_sequence WHERE name = 'audit_log';")
                    .has_value());
    for (const auto& [action, readable] : c.rows) {
      if (readable) add(action);
      else add_unreadable(action);
    }
    const auto state = tamper_warning(db_);
    // Stops the test on a mismatch, so the branches below read the value or the error that is
    // really there.
    ASSERT_EQ(state.has_value(), c.readable);
    if (state) {
      EXPECT_EQ(*state ? std::optional((*state)->seq) : std::nullopt, c.warning);
    } else {
      EXPECT_EQ(state.error(), kTamperUnchecked);
    }
  }
}

TEST_F(AuditList, TamperWarningOpensAndCloses) {
  EXPECT_EQ(warning(), std::nullopt);
  add("audit.tamper_detected");  // 1
  add("device.saved");           // 2
  add("audit.tamper_detected");  // 3
  // The newest detection is reported, not the first one, and the unrelated entry between them has
  // no effect.
  EXPECT_EQ(warning(), 3);
  add("audit.tamper_acknowledged");  // 4: closes both detections
  EXPECT_EQ(warning(), std::nullopt);
  add("audit.tamper_detected");  // 5: a new warning
  EXPECT_EQ(warning(), 5);
}

}  // namespace
}  // namespace audit
