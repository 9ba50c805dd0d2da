// The streaming chain check against the check it replaced, which read every row into memory as an
// AuditEntry (values parsed) and then walked the list: on real encrypted logs edited behind the
// triggers' back (values rewritten in other but equal JSON, values that are not JSON, unreadable
// columns, deleted and moved rows) both give the same VerifyResult.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/log.h"
#include "core/database.h"
#include "core/schema.h"
#include "core/temp_folder.h"
#include "util/time_text.h"

namespace audit {
namespace {

using nlohmann::json;

// The check as it was: every row read first, then the walk.
VerifyResult materialised_check(core::Connection& db) {
  VerifyResult result;
  // kEntryColumns has to begin with seq, because the loop takes column 0 as the seq before the row
  // is decoded.
  auto query = db.prepare("SELECT " + std::string(kEntryColumns) + " FROM audit_log ORDER BY seq");
  if (!query) {
    result.read_error = query.error();
    return result;
  }
  // The raw seq is kept beside the entry, and a row that cannot be read stays in the list as
  // nullopt. The walk then stops at that very row and can still name its seq; leaving the row out
  // would put the break on the one after it.
  std::vector<std::pair<std::int64_t, std::optional<AuditEntry>>> rows;
  for (;;) {
    auto stepped = query->step();
    if (!stepped) {
      result.read_error = stepped.error();
      // A failed step ends the reading but not the check: the rows read so far are still walked,
      // so a result can carry both broken_at and a read error.
      break;
    }
    if (!*stepped) break;
    const std::int64_t seq = query->column_int64(0);
    auto entry = entry_from_row(*query);
    if (entry) ++result.entries;
    rows.emplace_back(seq, entry ? std::optional<AuditEntry>(*entry) : std::nullopt);
  }
  std::int64_t previous_seq = 0;
  std::string previous_hash(kGenesisHash);
  for (const auto& [seq, entry] : rows) {
    // The starting values demand seq 1 and the genesis hash of the first row. With entry 5
    // deleted, entry 6 arrives while previous_seq is 4, so broken_at becomes 6. With entry 3 moved
    // to 100, entry 4 follows entry 2 and is the one reported.
    const bool follows = entry && entry->seq == previous_seq + 1 && entry->prev_hash == previous_hash &&
                         entry_hash(entry->prev_hash, *entry) == entry->hash;
    if (!follows) {
      result.broken_at = seq;
      // The walk ends at the first break: with entries 2 and 7 edited, broken_at is 2. The count
      // in entries was finished before the walk, so it includes readable rows after the break.
      return result;
    }
    previous_seq = entry->seq;
    previous_hash = entry->hash;
  }
  // An empty log skips the walk and counts as intact, unless reading it failed.
  result.intact = !result.read_error;
  return result;
}

std::string shown(const VerifyResult& result) {
  return result.serialize().dump() + (result.read_error ? " read error: " + *result.read_error : "");
}

class ChainCheckTest : public ::testing::Test {
 protected:
  // A log of eight entries whose values cover the shapes the log holds, triggers dropped.
  core::Connection fresh_log(const std::string& name) {
    const std::vector<std::uint8_t> key(core::kDatabaseKeyBytes, 0x5a);
    auto db = core::open_database(folder_.path() / (name + ".sqlite"), std::span<const std::uint8_t>(key));
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(core::prepare_schema(*db).has_value());
    // Entry i + 1 takes values[i] as its old value and the following one, wrapping round, as its
    // new value, so each shape is hashed in both columns. Entry 1 goes from the Scale A object to
    // absent, entry 4 from JSON null to "text only". The SQL of the cases depends on this order.
    const std::vector<std::optional<json>> values = {
        json{{"name", "Scale A"}, {"baud", 9600}, {"capacity_kg", 60000.0}},
        std::nullopt,
        json::parse(R"({"z":[{"b":2,"a":1},[]],"é":0.30000000000000004,"q":"\"\\\t\u0001"})"),
        json(nullptr),
        json("text only"),
        json{{"ratio", 0.1}, {"big", 1e16}, {"neg", -12}},
        json::array({1, 2.5, "x"}),
        json{{"nested", {{"deep", {{"deeper", true}}}}}},
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
      clock_.advance(std::chrono::milliseconds(250));
      NewAuditEntry entry{.action = "settings.changed", .target = "dev-" + std::to_string(i)};
      // Entries 1, 3, 5 and 7 get an actor and entries 1, 4 and 7 a reason, so the optional
      // columns occur both filled and null.
      if (i % 2 == 0) entry.actor = Actor{"op-" + std::to_string(i), "supervisor"};
      if (i % 3 == 0) entry.reason = "reason\twith \"quotes\"";
      entry.old_value = values[i];
      entry.new_value = values[(i + 1) % values.size()];
      EXPECT_TRUE(append(*db, entry, "1.4.2", clock_).has_value());
    }
    EXPECT_TRUE(db->execute_batch("DROP TRIGGER audit_log_no_edit; DROP TRIGGER audit_log_no_delete;"));
    return std::move(*db);
  }

  core_test::TempFolder folder_{"chain-test"};
  util::ManualClock clock_{*util::parse_rfc3339("2025-03-07T14:05:09.120Z")};
};

TEST_F(ChainCheckTest, GivesWhatTheMaterialisedCheckGave) {
  struct Case {
    const char* name;
    const char* sql;  // empty: the log untouched
    bool intact;
  };
  // The hash covers the parsed value written out canonically, not the stored text. 6e4 and 60000.0
  // are the same double and hash alike, but -12.0 is a double where -12 was an integer, and that
  // breaks the chain. Text that is not JSON reads as absent, which hashes as null: harmless where
  // the value was absent or null, a break where it was an object.
  const std::vector<Case> cases = {
      {"untouched", "", true},
      {"value rewritten with spaces and keys out of order",
       R"(UPDATE audit_log SET old_value = '{ "capacity_kg": 6e4, "name": "Scale A", "baud": 9600 }' WHERE seq = 1)",
       true},
      {"value rewritten with escapes for plain characters",
       R"(UPDATE audit_log SET new_value = '"\u0074ext only"' WHERE seq = 4)", true},
      {"value with white space after it", R"(UPDATE audit_log SET new_value = '[1,2.5,"x"]  ' WHERE seq = 6)", true},
      {"value with a repeated key, the last one kept",
       R"(UPDATE audit_log SET old_value = '{"baud":1,"baud":9600,"capacity_kg":60000.0,"name":"Scale A"}' WHERE seq = 1)",
       true},
      {"absent value rewritten as text that is not JSON", "UPDATE audit_log SET old_value = 'garbage' WHERE seq = 2",
       true},
      {"null value rewritten as absent", "UPDATE audit_log SET old_value = NULL WHERE seq = 4", true},
      {"value changed", R"(UPDATE audit_log SET old_value = '{"baud":9601}' WHERE seq = 1)", false},
      {"value made not JSON", "UPDATE audit_log SET new_value = '{' WHERE seq = 2", false},
      {"null value made not JSON", "UPDATE audit_log SET new_value = '{' WHERE seq = 3", true},
      {"number written otherwise but equal", R"(UPDATE audit_log SET new_value = '{"big":1E16,"neg":-12,"ratio":0.10}'
                                               WHERE seq = 5)", true},
      {"integer written as a double", R"(UPDATE audit_log SET new_value = '{"big":1e16,"neg":-12.0,"ratio":0.1}'
                                         WHERE seq = 5)", false},
      {"reason edited", "UPDATE audit_log SET reason = 'edited' WHERE seq = 4", false},
      {"text column given a number", "UPDATE audit_log SET target = 42 WHERE seq = 3", false},
      {"optional column unreadable", "UPDATE audit_log SET target = CAST(target AS BLOB) WHERE seq = 3", false},
      {"required column unreadable", "UPDATE audit_log SET at = CAST(at AS BLOB) WHERE seq = 2", false},
      {"middle row unreadable", "UPDATE audit_log SET hash = CAST(hash AS BLOB) WHERE seq = 4", false},
      {"entry deleted", "DELETE FROM audit_log WHERE seq = 5", false},
      {"entry moved to the end", "UPDATE audit_log SET seq = 100 WHERE seq = 3", false},
      {"two entries broken", "UPDATE audit_log SET reason = 'x' WHERE seq IN (2, 7)", false},
      {"log emptied", "DELETE FROM audit_log", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered file for each case, so the edits of one case cannot reach the next.
    core::Connection db = fresh_log("log-" + std::to_string(n++));
    if (*c.sql != '\0') {
      ASSERT_TRUE(db.execute(c.sql));
    }
    const VerifyResult streamed = verify_chain(db);
    EXPECT_EQ(shown(streamed), shown(materialised_check(db)));
    // Checked apart from the comparison, since two checks that are wrong in the same way would
    // still agree.
    EXPECT_EQ(streamed.intact, c.intact);
  }
}

TEST_F(ChainCheckTest, FailuresAreTheSameToo) {
  core::Connection db = fresh_log("gone");
  ASSERT_TRUE(db.execute("ALTER TABLE audit_log RENAME TO audit_log_gone"));
  EXPECT_EQ(shown(verify_chain(db)), shown(materialised_check(db)));
  db.close();
  EXPECT_EQ(shown(verify_chain(db)), shown(materialised_check(db)));
}

}  // namespace
}  // namespace audit
