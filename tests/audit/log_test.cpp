// The audit log on real encrypted database files: appending and the stored rows, the chain check on
// untouched and tampered logs (triggers dropped to edit, delete and reorder rows), logs that cannot
// be read or stop reading part-way, the newest position, failed appends, and the anchor hook.
#include "audit/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audit/anchor.h"
#include "core/database.h"
#include "core/schema.h"
#include "core/temp_folder.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace audit {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> test_key() { return std::vector<std::uint8_t>(core::kDatabaseKeyBytes, 0x5a); }

// Opens (creating) an encrypted console database with every table.
core::Connection open_at(const std::filesystem::path& path) {
  // The key is a named local because `open_database` gets only a span over its bytes, and the
  // vector has to stay alive for the whole call.
  const std::vector<std::uint8_t> key = test_key();
  auto db = core::open_database(path, std::span<const std::uint8_t>(key));
  EXPECT_TRUE(db.has_value()) << db.error().sentence();
  // A failed open has already failed the test. The in-memory connection only gives the caller a
  // valid object to hold, because this function returns a connection by value and `*db` must not
  // be read without one.
  if (!db) return std::move(*core::Connection::open(":memory:"));
  auto prepared = core::prepare_schema(*db);
  EXPECT_TRUE(prepared.has_value()) << prepared.error();
  return std::move(*db);
}

class AuditLogTest : public ::testing::Test {
 protected:
  // The anchor hook outlives a single test, and the hooks installed below capture locals of the
  // test body by reference. Resetting it on both sides gives each test a start without a hook and
  // leaves none pointing at variables that are gone.
  AuditLogTest() { reset_anchor_hook_for_test(); }
  ~AuditLogTest() override { reset_anchor_hook_for_test(); }

  std::filesystem::path path() const { return folder_ / "console.sqlite"; }
  core::Connection open() { return open_at(path()); }

  // Appends one entry 250 ms after the last one, so timestamps can be predicted: the clock starts
  // at 05:09.120, the first entry is stamped 09.370 and the second 09.620. A failed append is
  // reported as a test failure and an empty entry is returned, so callers need no check of their
  // own.
  AuditEntry add(const NewAuditEntry& entry) {
    clock_.advance(std::chrono::milliseconds(250));
    auto stored = append(db_, entry, "1.4.2", clock_);
    EXPECT_TRUE(stored.has_value()) << stored.error();
    return stored.value_or(AuditEntry{});
  }

  // Appends `count` entries with varied content.
  std::vector<AuditEntry> add_many(int count) {
    std::vector<AuditEntry> entries;
    for (int i = 1; i <= count; ++i) {
      NewAuditEntry entry{.action = "device.renamed", .target = "dev-" + std::to_string(i)};
      // The pattern mixes null and filled columns: entry 2 has an actor, entry 3 a reason, entry 6
      // both, and entries 1 and 5 neither. The tamper cases rely on entry 5 having no actor and no
      // reason. Numbering restarts at 1 in each call, so `dev-1` is not tied to seq 1.
      if (i % 2 == 0) entry.actor = Actor{"op-" + std::to_string(i), "supervisor"};
      if (i % 3 == 0) entry.reason = "reason " + std::to_string(i);
      entry.new_value = json{{"name", "Scale " + std::to_string(i)}, {"ratio", i / 10.0}};
      entries.push_back(add(entry));
    }
    return entries;
  }

  // The stored rows, read back the way every reader of whole entries reads them.
  std::vector<AuditEntry> rows() {
    std::vector<AuditEntry> entries;
    auto query = db_.prepare("SELECT " + std::string(kEntryColumns) + " FROM audit_log ORDER BY seq");
    EXPECT_TRUE(query.has_value()) << query.error();
    // A step that fails ends the loop just as the last row does, so a read error shows only as a
    // shorter list. Callers therefore compare the size or the whole content.
    while (query->step().value_or(false)) {
      auto entry = entry_from_row(*query);
      EXPECT_TRUE(entry.has_value()) << entry.error();
      entries.push_back(entry.value_or(AuditEntry{}));
    }
    return entries;
  }

  // Reads one raw column, bypassing `entry_from_row`, so a test sees what the database holds; SQL
  // NULL comes back as `nullopt`. The column name is pasted into the statement because a name
  // cannot be a bound parameter, while `seq` is bound.
  std::optional<std::string> column_text(const std::string& column, std::int64_t seq) {
    auto query = db_.prepare("SELECT " + column + " FROM audit_log WHERE seq = ?1", seq);
    EXPECT_TRUE(query.has_value()) << query.error();
    EXPECT_TRUE(query->step().value_or(false));
    return query->column_optional_text(0);
  }

  void drop_triggers() {
    // A failing ASSERT returns from this helper only, not from the test that called it. The tests
    // go on to assert their own edit or delete, which stops them if it is refused.
    ASSERT_TRUE(db_.execute_batch("DROP TRIGGER audit_log_no_edit; DROP TRIGGER audit_log_no_delete;"));
  }

  // The order of these members matters: `open()` needs `folder_`, so the folder is declared before
  // `db_`. Destruction runs the other way, so the connection goes before the folder that holds its
  // file.
  core_test::TempFolder folder_{"audit-test"};
  util::ManualClock clock_{*util::parse_rfc3339("2025-03-07T14:05:09.120Z")};
  core::Connection db_ = open();
};

TEST_F(AuditLogTest, FirstEntryStartsTheChainAndTheSecondFollowsIt) {
  const AuditEntry first = add({.action = "software.version_changed"});
  const AuditEntry second = add({.action = "device.renamed", .target = "dev-1"});

  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(first.prev_hash, kGenesisHash);
  // Recomputing the hash from the returned entry ties the two together: the first entry is hashed
  // on top of the genesis value, as each later one is on top of its predecessor's hash.
  EXPECT_EQ(first.hash, *entry_hash(kGenesisHash, first));
  EXPECT_EQ(first.hash.size(), 64u);
  EXPECT_EQ(first.at, "2025-03-07T14:05:09.370Z");
  EXPECT_TRUE(util::is_uuid_text(first.id));
  // Index 14 is the version digit of a UUID: eight digits, a dash, four digits and a dash come
  // before it. A 4 there marks a random UUID.
  EXPECT_EQ(first.id[14], '4');
  EXPECT_EQ(first.app_version, "1.4.2");
  EXPECT_FALSE(first.synced);

  EXPECT_EQ(second.seq, 2);
  EXPECT_EQ(second.prev_hash, first.hash);
  EXPECT_EQ(second.at, "2025-03-07T14:05:09.620Z");
  EXPECT_NE(second.id, first.id);

  // Comparing whole entries shows that `append` returns exactly what a later read yields,
  // including the generated id, the time and both hashes.
  EXPECT_EQ(rows(), (std::vector<AuditEntry>{first, second}));
}

TEST_F(AuditLogTest, ActorIsStoredAsBothColumnsOrNeither) {
  const AuditEntry without = add({.action = "device.created"});
  const AuditEntry with = add({.action = "device.created", .actor = Actor{"op-7", "supervisor"}, .approver_id = "op-1"});
  EXPECT_EQ(column_text("actor_id", without.seq), std::nullopt);
  EXPECT_EQ(column_text("actor_role", without.seq), std::nullopt);
  // A missing actor stays in the hashed text as two explicit nulls instead of dropping the keys,
  // so filling in either column later changes the hash.
  EXPECT_NE(canonical_content(without).find(R"("actor_id":null,"actor_role":null)"), std::string::npos);
  EXPECT_EQ(column_text("actor_id", with.seq), "op-7");
  EXPECT_EQ(column_text("actor_role", with.seq), "supervisor");
  EXPECT_EQ(column_text("approver_id", with.seq), "op-1");
}

TEST_F(AuditLogTest, BlankReasonsAreStoredAsNullOthersUntrimmed) {
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"three spaces", "   ", std::nullopt},
      {"tabs and line breaks", "\t\r\n", std::nullopt},
      {"no-break and ideographic spaces", "\u00a0\u3000", std::nullopt},
      {"spaces around words", " two words ", " two words "},
      {"zero width space is not white space", "\u200b", "\u200b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditEntry entry = add({.action = "operator.updated", .reason = c.given});
    EXPECT_EQ(entry.reason, c.stored);
    EXPECT_EQ(column_text("reason", entry.seq), c.stored);
  }
  // The check recomputes hashes from the stored rows. It would fail if an append hashed the blank
  // text it was given while storing null.
  EXPECT_TRUE(verify_chain(db_).intact);
}

TEST_F(AuditLogTest, ValuesAreStoredAsCanonicalTextAndHashedAlike) {
  const AuditEntry entry = add({.action = "settings.changed",
                                .old_value = json::parse(R"({"b":[3,1,2],"a":{"y":true,"x":null}})"),
                                .new_value = json{{"one", 1.0}, {"tenth", 0.1}, {"big", 1e16}}});
  // Object keys are sorted at every level, so `b` before `a` on input becomes `a` before `b`,
  // while the array keeps its order `[3,1,2]`. The same text goes into the column and into the
  // hashed content, so rereading the row can reproduce the hash.
  EXPECT_EQ(column_text("old_value", entry.seq), R"({"a":{"x":null,"y":true},"b":[3,1,2]})");
  // Numbers have one fixed spelling: 1.0 keeps its fraction and stays a floating-point number when
  // parsed again, and the exponent in `1e16` has no plus sign.
  EXPECT_EQ(column_text("new_value", entry.seq), R"({"big":1e16,"one":1.0,"tenth":0.1})");
  EXPECT_NE(canonical_content(entry).find(R"("old_value":{"a":{"x":null,"y":true},"b":[3,1,2]})"), std::string::npos);
  EXPECT_EQ(column_text("target", entry.seq), std::nullopt);
}

TEST_F(AuditLogTest, EveryKindOfValueReadsBackToTheSameHash) {
  // These are values whose text could change on a round trip: negative zero, the smallest and
  // largest doubles, an unsigned integer too big for a signed one, NaN, which JSON cannot express,
  // control characters with an embedded NUL, and an empty key. If one were written differently
  // after being read back, its hash would no longer match.
  const std::vector<json> values = {
      json(1.0), json(0.1), json(1e16), json(-0.0), json(5e-324), json(std::numeric_limits<double>::max()),
      json(1.5e-7), json(123456789.125), json(std::numeric_limits<std::int64_t>::min()),
      json(std::numeric_limits<std::uint64_t>::max()), json(std::nan("")), json(nullptr), json(true),
      json("quote \" backslash \\ tab \t one \x01 nul " + std::string(1, '\0') + " é € 𝄞 / \x7f"),
      json::parse(R"({"z":[{"b":2,"a":1},[],{}],"":"empty key","é":0.30000000000000004})"),
      json::array(), json::object(), json(std::string(100'000, 'x')),
  };
  for (const json& value : values) add({.action = "settings.changed", .old_value = value, .new_value = value});
  const VerifyResult result = verify_chain(db_);
  EXPECT_EQ(result.entries, values.size());
  EXPECT_TRUE(result.intact);
  EXPECT_EQ(result.broken_at, std::nullopt);
}

TEST_F(AuditLogTest, UntouchedLogsOfAnyLengthAreIntact) {
  std::size_t appended = 0;
  for (std::size_t length : {0u, 1u, 2u, 3u, 25u}) {
    SCOPED_TRACE(length);
    // The log grows instead of starting over: the steps add 0, 1, 1, 1 and 22 entries to reach
    // lengths 0, 1, 2, 3 and 25. Length 0 shows that an empty log counts as intact.
    add_many(static_cast<int>(length - appended));
    appended = length;
    const VerifyResult result = verify_chain(db_);
    EXPECT_EQ(result, (VerifyResult{.entries = length, .intact = true, .broken_at = std::nullopt}));
    EXPECT_EQ(result.serialize().dump(),
              R"({"entries":)" + std::to_string(length) + R"(,"intact":true,"broken_at":null})");
  }
}

TEST_F(AuditLogTest, ReopenedFileVerifiesAndContinuesTheChain) {
  const std::vector<AuditEntry> before = add_many(4);
  db_.close();
  db_ = open();
  const AuditEntry next = add({.action = "device.renamed"});
  // The new connection has no memory of the earlier appends, so both the position and the previous
  // hash have to come from the last row in the file.
  EXPECT_EQ(next.seq, 5);
  EXPECT_EQ(next.prev_hash, before.back().hash);
  EXPECT_TRUE(verify_chain(db_).intact);
}

TEST_F(AuditLogTest, ChangedFieldBreaksTheChainAtThatEntry) {
  struct Case {
    const char* column;
    const char* sql;
  };
  // Each statement makes a real change to entry 5, which `add_many` left without actor, reason or
  // old value, with target `dev-5` and ratio 0.5. `prev_hash` receives entry 3's hash where entry
  // 4's belongs. The blob cast keeps the bytes of the hash and changes only their storage type,
  // which must also be noticed.
  const std::vector<Case> cases = {
      {"reason", "UPDATE audit_log SET reason = 'edited' WHERE seq = 5"},
      {"id", "UPDATE audit_log SET id = '00000000-0000-4000-8000-000000000000' WHERE seq = 5"},
      {"at", "UPDATE audit_log SET at = '2025-03-07T14:05:10.000Z' WHERE seq = 5"},
      {"actor_id", "UPDATE audit_log SET actor_id = 'op-1' WHERE seq = 5"},
      {"actor_role", "UPDATE audit_log SET actor_role = 'admin' WHERE seq = 5"},
      {"approver_id", "UPDATE audit_log SET approver_id = 'op-1' WHERE seq = 5"},
      {"action", "UPDATE audit_log SET action = 'device.created' WHERE seq = 5"},
      {"target", "UPDATE audit_log SET target = NULL WHERE seq = 5"},
      {"old_value", "UPDATE audit_log SET old_value = '{}' WHERE seq = 5"},
      {"new_value", "UPDATE audit_log SET new_value = '{\"name\":\"Scale 5\",\"ratio\":0.5000001}' WHERE seq = 5"},
      {"new_value not JSON", "UPDATE audit_log SET new_value = 'garbage' WHERE seq = 5"},
      {"app_version", "UPDATE audit_log SET app_version = '9.9.9' WHERE seq = 5"},
      {"prev_hash", "UPDATE audit_log SET prev_hash = (SELECT hash FROM audit_log WHERE seq = 3) WHERE seq = 5"},
      {"hash", "UPDATE audit_log SET hash = (SELECT hash FROM audit_log WHERE seq = 4) WHERE seq = 5"},
      {"hash read as a blob", "UPDATE audit_log SET hash = CAST(hash AS BLOB) WHERE seq = 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // Each case gets its own file, named after the case, because a log broken by one edit would
    // hide the effect of the next.
    db_ = open_at(folder_ / (std::string(c.column) + ".sqlite"));
    add_many(8);
    drop_triggers();
    ASSERT_TRUE(db_.execute(c.sql));
    // An UPDATE that matches no row also succeeds, so the count is what proves that the log was
    // altered before it is checked.
    ASSERT_EQ(db_.changes(), 1);
    const VerifyResult result = verify_chain(db_);
    EXPECT_FALSE(result.intact);
    EXPECT_EQ(result.broken_at, 5);
    EXPECT_EQ(result.read_error, std::nullopt);
  }
}

TEST_F(AuditLogTest, DeletedEntryBreaksTheChainAtTheNext) {
  add_many(8);
  drop_triggers();
  ASSERT_TRUE(db_.execute("DELETE FROM audit_log WHERE seq = 5"));
  // Entry 6 still carries entry 5's hash as its previous hash, but the row now before it is entry
  // 4, so the break appears at 6. The count covers the seven remaining rows, including those after
  // the break.
  EXPECT_EQ(verify_chain(db_), (VerifyResult{.entries = 7, .intact = false, .broken_at = 6}));
}

TEST_F(AuditLogTest, DeletedFirstEntryBreaksAtTheSecond) {
  add_many(3);
  drop_triggers();
  ASSERT_TRUE(db_.execute("DELETE FROM audit_log WHERE seq = 1"));
  // The row now first is entry 2. Its previous hash is entry 1's and not the genesis value, which
  // is what the first row of a chain must carry.
  EXPECT_EQ(verify_chain(db_), (VerifyResult{.entries = 2, .intact = false, .broken_at = 2}));
}

TEST_F(AuditLogTest, MovedEntryBreaksTheChainWhereTheOrderChanged) {
  add_many(8);
  drop_triggers();
  ASSERT_TRUE(db_.execute("UPDATE audit_log SET seq = 100 WHERE seq = 5"));
  // In seq order the log now reads 1 to 4, 6, 7, 8, 100. Entry 6 is the first row whose previous
  // hash does not match the row before it; the moved entry comes later and is not the one
  // reported.
  EXPECT_EQ(verify_chain(db_).broken_at, 6);
}

TEST_F(AuditLogTest, LaterEntriesAreNotExamined) {
  add_many(8);
  drop_triggers();
  ASSERT_TRUE(db_.execute("UPDATE audit_log SET reason = 'x' WHERE seq IN (3, 6)"));
  // Both 3 and 6 were edited, yet only the lowest broken position is reported. Counting still runs
  // to the end, so `entries` is 8 and not 3.
  EXPECT_EQ(verify_chain(db_), (VerifyResult{.entries = 8, .intact = false, .broken_at = 3}));
}

TEST_F(AuditLogTest, SyncedAtIsOutsideTheHash) {
  add_many(3);
  // This update runs with the triggers still in place, so they have to let `synced_at` change. The
  // column is also left out of the hash; otherwise marking an entry as synced would break the
  // chain.
  ASSERT_TRUE(db_.execute("UPDATE audit_log SET synced_at = '2025-03-08T00:00:00Z' WHERE seq = 2"));
  EXPECT_TRUE(verify_chain(db_).intact);
  EXPECT_TRUE(rows()[1].synced);
}

TEST_F(AuditLogTest, RowThatCannotBeReadIsNotCountedAndBreaksTheChain) {
  // The newest row unreadable: skipping it silently would report a tampered log as intact.
  add_many(6);
  drop_triggers();
  ASSERT_TRUE(db_.execute("UPDATE audit_log SET app_version = CAST(app_version AS BLOB) WHERE seq = 6"));
  // The unreadable row is missing from the count, which gives 5, but its position is still named
  // as the break.
  EXPECT_EQ(verify_chain(db_), (VerifyResult{.entries = 5, .intact = false, .broken_at = 6}));
}

TEST_F(AuditLogTest, LogThatCannotBeQueriedIsNotIntact) {
  add_many(2);
  ASSERT_TRUE(db_.execute_batch("DROP TRIGGER audit_log_no_delete; DROP TRIGGER audit_log_no_edit; "
                                "ALTER TABLE audit_log RENAME TO audit_log_gone"));
  const VerifyResult result = verify_chain(db_);
  EXPECT_EQ(result.entries, 0u);
  EXPECT_FALSE(result.intact);
  // No position is given because no entry was found to be wrong; the cause is in `read_error`
  // instead. The serialized form below leaves that text out and shows only `intact` as false.
  EXPECT_EQ(result.broken_at, std::nullopt);
  EXPECT_EQ(result.read_error, "no such table: audit_log");
  EXPECT_EQ(result.serialize().dump(), R"({"entries":0,"intact":false,"broken_at":null})");

  db_.close();
  EXPECT_EQ(verify_chain(db_).read_error, "the database connection is closed");
}

TEST_F(AuditLogTest, ReadFailurePartWayIsNotReportedAsIntact) {
  // Large rows spread the log over many pages; the second half of the file is then damaged on
  // disk, so stepping through the rows fails after the first pages have been read.
  constexpr int kCount = 120;
  // At 1000 letters each, 120 rows take more than 120,000 bytes, so the first rows and the last
  // ones lie on pages far apart.
  for (int i = 0; i < kCount; ++i)
    add({.action = "settings.changed", .new_value = json{{"padding", std::string(1000, 'a' + i % 26)}}});
  db_.close();  // the last connection checkpoints the write-ahead log into the file
  const auto size = std::filesystem::file_size(path());
  {
    // The enclosing block closes the stream, so the junk has reached the file before the database
    // is opened again.
    std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(4096, '\x5c');
    // The start is half the size rounded down to a multiple of 4096: for 200704 bytes, half is
    // 100352, which gives 24 whole blocks and an offset of 98304. The front half must stay whole
    // so that the file still opens and the first rows can be read.
    for (auto offset = size / 2 / 4096 * 4096; offset < size; offset += 4096) {
      file.seekp(static_cast<std::streamoff>(offset));
      file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
  }
  db_ = open();
  const VerifyResult result = verify_chain(db_);
  // The two bounds prove that the failure came part-way: some rows were read before the damage,
  // and not all of them.
  EXPECT_GT(result.entries, 0u);
  EXPECT_LT(result.entries, static_cast<std::uint64_t>(kCount));
  EXPECT_FALSE(result.intact);
  EXPECT_EQ(result.broken_at, std::nullopt);
  ASSERT_TRUE(result.read_error.has_value());
  EXPECT_FALSE(result.read_error->empty());
}

TEST_F(AuditLogTest, HeadIsTheNewestPosition) {
  EXPECT_EQ(head(db_), std::nullopt);
  const std::vector<AuditEntry> entries = add_many(3);
  EXPECT_EQ(head(db_), (Head{3, entries[2].hash}));
  db_.close();
  // A closed connection gives the same answer as an empty log, so `head` alone does not tell a
  // caller which of the two it met.
  EXPECT_EQ(head(db_), std::nullopt);
}

TEST_F(AuditLogTest, FailedAppendStoresNothingAndLeavesTheAnchor) {
  std::vector<std::string> anchors;
  set_anchor_hook([&](std::string_view text) {
    anchors.emplace_back(text);
    return util::ok();
  });
  const std::vector<AuditEntry> before = add_many(2);
  ASSERT_EQ(anchors.size(), 2u);

  struct Case {
    const char* name;
    const char* setup;
    const char* undo;
    const char* error;
  };
  // The cases fail at different points: writing is forbidden, the insert itself is aborted, or
  // `append` cannot begin its own transaction because the caller has one open. `setup` brings the
  // condition about and `undo` removes it, so all three can run on one connection.
  const std::vector<Case> cases = {
      {"read-only connection", "PRAGMA query_only = ON", "PRAGMA query_only = OFF",
       "attempt to write a readonly database"},
      {"insert refused",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'refused here'); END",
       "DROP TRIGGER refuse", "refused here"},
      {"transaction already open", "BEGIN", "ROLLBACK", "cannot start a transaction within a transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.execute_batch(c.setup));
    auto stored = append(db_, {.action = "device.created"}, "1.4.2", clock_);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), c.error);
    // In the last case this also checks that `append` left the caller's transaction alone:
    // ROLLBACK fails when no transaction is open.
    ASSERT_TRUE(db_.execute_batch(c.undo));
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(anchors.size(), 2u);
  }
  // The connection is usable again and the chain continues from the last stored entry.
  EXPECT_EQ(add({.action = "device.created"}).prev_hash, before.back().hash);
  EXPECT_TRUE(verify_chain(db_).intact);
}

TEST_F(AuditLogTest, ValueWithTextThatIsNotUtf8IsRefused) {
  add_many(1);
  // The bad bytes sit in a plain string, in an array nested in an object, and in an object key, so
  // the check has to reach all of these. `\xff` never occurs in UTF-8, while `\xc3` and `\xe2\x82`
  // are sequences cut short.
  for (const json& value : {json("bad \xff byte"), json{{"k", json::array({"ok", "\xc3"})}}, json{{"\xe2\x82", 1}}}) {
    auto stored = append(db_, {.action = "settings.changed", .new_value = value}, "1.4.2", clock_);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), "the audit entry's new_value holds text that is not valid UTF-8");
  }
  auto stored = append(db_, {.action = "settings.changed", .old_value = json("\xff")}, "1.4.2", clock_);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "the audit entry's old_value holds text that is not valid UTF-8");
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(verify_chain(db_).intact);
}

// --- the anchor hook ---

// An append begins as a writer: while another connection writes, it waits its turn (the busy
// timeout) and then succeeds, instead of failing on a snapshot the other write made stale.
TEST_F(AuditLogTest, AnAppendWaitsForAnotherWriterAndSucceeds) {
  add({.action = "first"});
  ASSERT_TRUE(db_.execute_batch("CREATE TABLE scratch (x INTEGER)"));
  core::Connection other = open();
  // The write lock is taken before the thread starts, so the append below is sure to meet it. The
  // scratch table lets the other connection write without touching the log.
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE; INSERT INTO scratch VALUES (1);"));
  std::thread writer([&other] {
    // The pause has to stay shorter than the busy timeout, or the append would give up before the
    // commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(other.execute_batch("COMMIT"));
  });
  auto stored = append(db_, {.action = "second"}, "1.4.2", clock_);
  // Joining comes before the first ASSERT because a failing one returns at once, and destroying a
  // thread that was not joined ends the program. The thread also uses `other`, which must still
  // exist.
  writer.join();
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->seq, 2);
  EXPECT_TRUE(verify_chain(db_).intact);
}

TEST_F(AuditLogTest, AnchorFollowsEveryAppendOnceInstalled) {
  add_many(2);  // before the hook: the anchor does not move
  std::vector<std::string> anchors;
  set_anchor_hook([&](std::string_view text) {
    anchors.emplace_back(text);
    return util::ok();
  });
  EXPECT_TRUE(anchor_hook_installed());
  EXPECT_TRUE(anchors.empty());

  const std::vector<AuditEntry> entries = add_many(10);
  ASSERT_EQ(anchors.size(), 10u);
  EXPECT_EQ(entries.back().seq, 12);
  EXPECT_EQ(anchors.back(), "12:" + entries.back().hash);
  // The first two entries were stored without a hook, so the first anchor is for seq 3 and the
  // tenth for seq 12. Earlier entries are not anchored afterwards.
  EXPECT_EQ(anchors.front(), "3:" + entries.front().hash);
}

TEST_F(AuditLogTest, AnchorHookIsInstalledOnlyOnce) {
  EXPECT_FALSE(anchor_hook_installed());
  set_anchor_hook(AnchorStore{});  // empty: installs nothing
  EXPECT_FALSE(anchor_hook_installed());

  std::vector<std::string> first;
  std::vector<std::string> second;
  // The empty store above did not use up the single installation, so this hook takes effect.
  set_anchor_hook([&](std::string_view text) {
    first.emplace_back(text);
    return util::ok();
  });
  // Installing over an existing hook is ignored without an error: the entry added next reaches
  // `first` and not `second`.
  set_anchor_hook([&](std::string_view text) {
    second.emplace_back(text);
    return util::ok();
  });
  add_many(1);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_TRUE(second.empty());
}

TEST_F(AuditLogTest, AnchorStoreFailureDoesNotUndoTheAppend) {
  int calls = 0;
  set_anchor_hook([&](std::string_view) {
    ++calls;
    return util::Status(util::fail("The key could not be saved."));
  });
  // `add` expects success, so this also checks that `append` returns the stored entry although the
  // hook failed. The count of one below shows that the hook is not tried again.
  const AuditEntry entry = add({.action = "device.created"});
  EXPECT_EQ(entry.seq, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rows().size(), 1u);
}

TEST(AuditAnchor, TextIsSeqColonHash) {
  EXPECT_EQ(anchor_text(12, "ab12"), "12:ab12");
  // Position 0 with the genesis hash, 64 zeros, is formatted like any other position.
  EXPECT_EQ(anchor_text(0, kGenesisHash), "0:" + std::string(64, '0'));
}

}  // namespace
}  // namespace audit
