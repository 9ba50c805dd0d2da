// The console schema: every table's columns in order with types, constraints and defaults, the
// audit log's append-only triggers, running twice, and migrating a database of an older version.
#include "core/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/database.h"
#include "temp_folder.h"

namespace core {
namespace {

// Each call gives a separate, empty database that lives only as long as its connection, so tests
// cannot see each other's tables. The connection is moved out of the result that wraps it.
Connection memory_db() {
  auto db = Connection::open(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error();
  return std::move(*db);
}

// Each column as "name TYPE", then " NOT NULL", " DEFAULT x" and " PK n" when they apply.
std::vector<std::string> columns_of(Connection& db, const std::string& table) {
  std::vector<std::string> columns;
  auto query = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", table);
  // An EXPECT and a separate return, since the ASSERT macros work only in functions that return
  // void. The caller then compares an empty list.
  EXPECT_TRUE(query.has_value()) << query.error();
  if (!query) return columns;
  // A failing step ends the loop just as the last row does, so an error while reading shows up as
  // a shorter list.
  while (query->step().value_or(false)) {
    std::string column = query->column_text(0) + " " + query->column_text(1);
    if (query->column_int64(2) != 0) column += " NOT NULL";
    // SQLite gives the default as the text of its expression, so a string default keeps its
    // quotes: DEFAULT 'pending', but DEFAULT 1.
    if (!query->column_is_null(3)) column += " DEFAULT " + query->column_text(3);
    // `pk` is the column's place in the primary key counted from 1, or 0 outside it. For
    // canvas_events this gives "flow TEXT NOT NULL PK 1" and "seq INTEGER NOT NULL PK 2".
    if (query->column_int64(4) != 0) column += " PK " + std::to_string(query->column_int64(4));
    columns.push_back(column);
  }
  return columns;
}

// Takes the first column of each row as text. A null becomes the word NULL, so it still counts as
// an element but looks the same as that text; queries that must tell them apart use quote().
std::vector<std::string> strings(Connection& db, const std::string& sql) {
  std::vector<std::string> values;
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << query.error();
  if (!query) return values;
  while (query->step().value_or(false)) values.push_back(query->column_optional_text(0).value_or("NULL"));
  return values;
}

// Each row of `table` ordered by rowid, its values rendered by quote() and joined by commas.
std::vector<std::string> quoted_rows(Connection& db, const std::string& table) {
  // Builds one SQL expression from the table's own columns; for canvas_keys it is quote(old) ||
  // ',' || quote(new), with the names quoted as identifiers. quote() keeps the storage type
  // visible, as text '42' and integer 42 come out differently. It also turns null into the word
  // NULL, where a bare null would make the whole joined row null.
  std::string values;
  for (const auto& name : strings(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
    if (!values.empty()) values += " || ',' || ";
    values += "quote(" + quote_identifier(name) + ")";
  }
  return strings(db, "SELECT " + values + " FROM " + quote_identifier(table) + " ORDER BY rowid");
}

// The columns of a newly created database, in the form columns_of() gives. The order within a list
// counts, since the lists are compared as vectors. The map's sorted keys matter too: the first
// test collects the table names from it and compares them with a query ordered by name. A TEXT
// primary key shows no NOT NULL because SQLite does not imply it.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"vehicle_entries",
       {"client_ref TEXT PK 1", "recorded_at TEXT NOT NULL", "fields TEXT NOT NULL", "photos TEXT NOT NULL",
        "state TEXT NOT NULL DEFAULT 'pending'", "server_id TEXT", "message TEXT", "synced_at TEXT", "gate_pass TEXT",
        "documents TEXT NOT NULL DEFAULT '[]'"}},
      {"vehicle_movements",
       {"client_ref TEXT PK 1", "entry_ref TEXT NOT NULL", "recorded_at TEXT NOT NULL", "fields TEXT NOT NULL",
        "photos TEXT NOT NULL", "state TEXT NOT NULL DEFAULT 'pending'", "message TEXT", "synced_at TEXT"}},
      {"cache", {"key TEXT PK 1", "value TEXT NOT NULL", "saved_at TEXT NOT NULL"}},
      {"scale_lock_journal", {"seq INTEGER PK 1", "entry TEXT NOT NULL"}},
      {"weighments",
       {"client_ref TEXT PK 1", "vehicle_entry_id TEXT", "vehicle_client_ref TEXT", "vehicle_number TEXT NOT NULL",
        "details TEXT NOT NULL", "weight_unit TEXT NOT NULL", "gross REAL NOT NULL", "gross_at TEXT NOT NULL",
        "gross_state TEXT NOT NULL DEFAULT 'pending'", "tare REAL", "tare_at TEXT", "tare_state TEXT", "message TEXT",
        "server_id TEXT", "synced_at TEXT", "gross_checks TEXT", "tare_checks TEXT", "gross_photos TEXT",
        "tare_photos TEXT", "cleared_at TEXT", "clear_reason TEXT", "clear_state TEXT"}},
      {"test_checks",
       {"client_ref TEXT PK 1", "test_weight_id TEXT", "test_weight_name TEXT NOT NULL", "expected REAL NOT NULL",
        "read REAL NOT NULL", "allowed REAL NOT NULL", "passed INTEGER NOT NULL", "operator_id TEXT",
        "operator_name TEXT", "local_date TEXT NOT NULL", "checked_at TEXT NOT NULL",
        "state TEXT NOT NULL DEFAULT 'pending'", "message TEXT"}},
      {"unit_wall_ops",
       {"client_ref TEXT PK 1", "kind TEXT NOT NULL", "lot TEXT NOT NULL", "payload TEXT NOT NULL",
        "state TEXT NOT NULL DEFAULT 'pending'", "message TEXT", "created_at TEXT NOT NULL", "synced_at TEXT"}},
      {"refinery_ops",
       {"client_ref TEXT PK 1", "kind TEXT NOT NULL", "lot TEXT NOT NULL", "path TEXT NOT NULL",
        "payload TEXT NOT NULL", "state TEXT NOT NULL DEFAULT 'pending'", "message TEXT", "created_at TEXT NOT NULL",
        "synced_at TEXT", "locks TEXT"}},
      {"canvas_flows", {"flow TEXT PK 1", "base TEXT", "current TEXT NOT NULL", "saved_at TEXT NOT NULL"}},
      {"canvas_ops",
       {"id INTEGER PK 1", "flow TEXT NOT NULL", "ops TEXT NOT NULL", "state TEXT NOT NULL DEFAULT 'pending'",
        "message TEXT", "created_at TEXT NOT NULL", "operator TEXT"}},
      {"canvas_events",
       {"flow TEXT NOT NULL PK 1", "seq INTEGER NOT NULL PK 2", "kind TEXT NOT NULL", "payload TEXT NOT NULL",
        "reverts_seq INTEGER", "inverse TEXT NOT NULL DEFAULT '[]'", "created_by TEXT",
        "created_at INTEGER NOT NULL"}},
      {"canvas_keys", {"old TEXT PK 1", "new TEXT NOT NULL"}},
      {"weigh_profiles",
       {"id TEXT PK 1", "body TEXT NOT NULL", "imported_at TEXT NOT NULL", "imported_by TEXT"}},
      {"audit_log",
       {"seq INTEGER PK 1", "id TEXT NOT NULL", "at TEXT NOT NULL", "actor_id TEXT", "actor_role TEXT",
        "approver_id TEXT", "action TEXT NOT NULL", "target TEXT", "old_value TEXT", "new_value TEXT", "reason TEXT",
        "app_version TEXT NOT NULL", "prev_hash TEXT NOT NULL", "hash TEXT NOT NULL", "synced_at TEXT"}},
      {"operators",
       {"id TEXT PK 1", "name TEXT NOT NULL", "role TEXT NOT NULL", "active INTEGER NOT NULL DEFAULT 1",
        "pin_sealed BLOB", "must_change INTEGER NOT NULL DEFAULT 1", "failed_attempts INTEGER NOT NULL DEFAULT 0",
        "locked_until INTEGER", "source TEXT NOT NULL DEFAULT 'dravenley'", "created_at TEXT NOT NULL",
        "updated_at TEXT NOT NULL", "synced_at TEXT"}},
      {"console_settings", {"key TEXT PK 1", "value TEXT NOT NULL"}},
  };
  return tables;
}

// The whole schema as SQLite keeps it, for comparing before and after.
std::vector<std::string> schema_dump(Connection& db) {
  // Indexes that SQLite makes for constraints have a null `sql`. Without ifnull the joined text
  // would be null as well, and the type and name of such an index would drop out of the
  // comparison.
  return strings(db, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY type, name");
}

TEST(Schema, NewDatabaseHasEveryTableInItsColumnOrder) {
  auto db = memory_db();
  ASSERT_TRUE(prepare_schema(db));
  std::vector<std::string> names;
  for (const auto& [table, columns] : expected_tables()) {
    SCOPED_TRACE(table);
    names.push_back(table);
    EXPECT_EQ(columns_of(db, table), columns);
  }
  // Comparing the full list of names also catches a table that the map does not know.
  // sqlite_sequence is left out because SQLite creates it itself for AUTOINCREMENT columns.
  EXPECT_EQ(strings(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
                        "ORDER BY name"),
            names);
  EXPECT_EQ(strings(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"audit_log_no_delete", "audit_log_no_edit"}));
  // Only the indexes of primary keys and of the audit log's unique id.
  EXPECT_EQ(strings(db, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            std::vector<std::string>{});
  // Origin 'u' selects indexes that come from a UNIQUE constraint, not from a primary key. `seq`
  // is an INTEGER PRIMARY KEY, which is the rowid itself and needs no index, so the one for `id`
  // carries the number 1.
  EXPECT_EQ(strings(db, "SELECT name FROM pragma_index_list('audit_log') WHERE \"unique\" = 1 AND origin = 'u'"),
            (std::vector<std::string>{"sqlite_autoindex_audit_log_1"}));
  EXPECT_EQ(strings(db, "SELECT name FROM pragma_index_info('sqlite_autoindex_audit_log_1')"),
            (std::vector<std::string>{"id"}));
}

TEST(Schema, SecondRunChangesNothingButRemovesLocalOperators) {
  auto db = memory_db();
  ASSERT_TRUE(prepare_schema(db));
  // The operators differ in their source, and only the one with the column's default source may
  // survive the second run. The vehicle entry leaves out `documents` to get its default, and has a
  // server id that a needless second conversion could disturb.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO operators (id, name, role, source, created_at, updated_at) VALUES "
      "('a', 'Ann', 'admin', 'dravenley', 't', 't'), ('b', 'Bob', 'operator', 'local', 't', 't'),"
      "('c', 'Cy', 'operator', '', 't', 't');"
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, server_id) VALUES "
      "('r1', 't', '{}', '[]', '42');"));
  // Taken after the inserts, so that only the second run lies between the two dumps.
  const auto before = schema_dump(db);
  ASSERT_TRUE(prepare_schema(db));
  EXPECT_EQ(schema_dump(db), before);
  EXPECT_EQ(strings(db, "SELECT id FROM operators ORDER BY id"), (std::vector<std::string>{"a"}));
  // The server id 42 and the default document list join to "42/[]", which shows that the row came
  // through the second run unchanged.
  EXPECT_EQ(strings(db, "SELECT server_id || '/' || documents FROM vehicle_entries"),
            (std::vector<std::string>{"42/[]"}));
}

TEST(Schema, AuditLogIsAppendOnly) {
  auto db = memory_db();
  ASSERT_TRUE(prepare_schema(db));
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO audit_log (id, at, actor_id, action, target, app_version, prev_hash, hash) VALUES "
      "('e1', '2026-01-01T00:00:00Z', NULL, 'x.y', 'tgt', '1.0', 'p', 'h');"));
  // Kept for the end of the test, where the row must be the same after the refused changes and the
  // permitted ones.
  const auto row_before = quoted_rows(db, "audit_log");

  auto deleted = db.execute("DELETE FROM audit_log WHERE id = ?1", "e1");
  ASSERT_FALSE(deleted);
  // The trigger's own message arrives as the error text, with nothing added.
  EXPECT_EQ(deleted.error(), "the audit log is append-only");

  // One attempt for each audit_log column except synced_at, so a new column in the table needs a
  // case here. The changes from and to null matter: in SQL a comparison with <> gives null when
  // one side is null, and a trigger whose condition is null does not fire, so the triggers have to
  // compare in a way that treats null as a value.
  struct Case {
    const char* column;
    const char* value;  // nullptr sets null
  } cases[] = {
      {"seq", "7"},        {"id", "e2"},         {"at", "later"},    {"actor_id", "someone"},  // null to a value
      {"actor_role", "r"}, {"approver_id", "a"}, {"action", "z"},    {"target", nullptr},      // a value to null
      {"old_value", "o"},  {"new_value", "n"},   {"reason", "why"},  {"app_version", "2.0"},
      {"prev_hash", "q"},  {"hash", "g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string sql = "UPDATE audit_log SET " + quote_identifier(c.column) + " = ?1";
    auto updated = c.value == nullptr ? db.execute(sql, nullptr) : db.execute(sql, c.value);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "the audit log is append-only");
  }
  // Setting a column to its own value changes nothing and passes.
  EXPECT_TRUE(db.execute("UPDATE audit_log SET hash = hash, actor_id = NULL"));
  // The time of syncing is the one column that may change after the insert, in both directions:
  // set here and cleared below.
  EXPECT_TRUE(db.execute("UPDATE audit_log SET synced_at = ?1", "2026-01-02T00:00:00Z"));
  EXPECT_EQ(strings(db, "SELECT synced_at FROM audit_log"), (std::vector<std::string>{"2026-01-02T00:00:00Z"}));
  EXPECT_TRUE(db.execute("UPDATE audit_log SET synced_at = NULL"));
  // Clearing synced_at brought the row back to its inserted state, so the whole row can be
  // compared. That also shows that none of the refused statements left a trace.
  EXPECT_EQ(quoted_rows(db, "audit_log"), row_before);
}

// A database as an older console left it: integer server ids, some later columns missing, and
// operators without must_change, some not taken from the server.
constexpr const char* kOlderDatabase = R"sql(
CREATE TABLE vehicle_entries (client_ref TEXT PRIMARY KEY, recorded_at TEXT NOT NULL, fields TEXT NOT NULL,
  photos TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending', server_id INTEGER, message TEXT, synced_at TEXT);
INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, server_id, message) VALUES
  ('v1', 't1', '{"a":1}', '[]', 42, 'm1'), ('v2', 't2', '{}', '["p"]', NULL, NULL);
CREATE TABLE weighments (client_ref TEXT PRIMARY KEY, vehicle_entry_id Integer, vehicle_client_ref TEXT,
  vehicle_number TEXT NOT NULL, details TEXT NOT NULL, weight_unit TEXT NOT NULL, gross REAL NOT NULL,
  gross_at TEXT NOT NULL, gross_state TEXT NOT NULL DEFAULT 'pending', tare REAL, tare_at TEXT, tare_state TEXT,
  message TEXT, server_id INT, synced_at TEXT, tare_checks TEXT, cleared_at TEXT);
INSERT INTO weighments (client_ref, vehicle_entry_id, vehicle_number, details, weight_unit, gross, gross_at,
  server_id, cleared_at) VALUES ('w1', 7, 'AB 123', '{}', 'kg', 12500.5, 'g1', 9, 'c1');
CREATE TABLE test_checks (client_ref TEXT PRIMARY KEY, test_weight_id INTEGER, test_weight_name TEXT NOT NULL,
  expected REAL NOT NULL, read REAL NOT NULL, allowed REAL NOT NULL, passed INTEGER NOT NULL, operator_id TEXT,
  operator_name TEXT, local_date TEXT NOT NULL, checked_at TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending',
  message TEXT);
INSERT INTO test_checks (client_ref, test_weight_id, test_weight_name, expected, read, allowed, passed, local_date,
  checked_at) VALUES ('c1', 5, 'five', 5, 5.001, 0.01, 1, '2026-01-01', 'ca');
CREATE TABLE refinery_ops (client_ref TEXT PRIMARY KEY, kind TEXT NOT NULL, lot TEXT NOT NULL, path TEXT NOT NULL,
  payload TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending', message TEXT, created_at TEXT NOT NULL,
  synced_at TEXT);
CREATE TABLE canvas_ops (id INTEGER PRIMARY KEY AUTOINCREMENT, flow TEXT NOT NULL, ops TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending', message TEXT, created_at TEXT NOT NULL);
CREATE TABLE operators (id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1, pin_sealed BLOB, failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER, source TEXT NOT NULL DEFAULT 'dravenley', created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, synced_at TEXT);
INSERT INTO operators (id, name, role, source, created_at, updated_at) VALUES
  ('s1', 'Server', 'admin', 'dravenley', 'c', 'u'), ('l1', 'Local', 'operator', 'local', 'c', 'u');
PRAGMA user_version = 5;
)sql";

TEST(Schema, OlderDatabaseMigrates) {
  core_test::TempFolder folder;
  const auto path = folder / "console.sqlite";
  {
    // The inner scope closes this connection before the same file is opened again with a key.
    auto plain = Connection::open(path);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->execute_batch(kOlderDatabase));
  }
  // As at a start: the plain file is encrypted, then prepared.
  const std::vector<std::uint8_t> key(32, 0x5a);
  auto db = open_database(path, key);
  ASSERT_TRUE(db) << db.error().sentence();
  ASSERT_TRUE(prepare_schema(*db));

  // server_id has moved to the end: the conversion adds a new TEXT column, and SQLite appends
  // added columns. gate_pass and documents stand before it, so the missing columns are added
  // before the types are converted. Code that reads rows by position would see different orders in
  // new and migrated databases.
  EXPECT_EQ(columns_of(*db, "vehicle_entries"),
            (std::vector<std::string>{"client_ref TEXT PK 1", "recorded_at TEXT NOT NULL", "fields TEXT NOT NULL",
                                      "photos TEXT NOT NULL", "state TEXT NOT NULL DEFAULT 'pending'", "message TEXT",
                                      "synced_at TEXT", "gate_pass TEXT", "documents TEXT NOT NULL DEFAULT '[]'",
                                      "server_id TEXT"}));
  // The integer 42 has become the text '42', while the missing id in the second row stays null and
  // does not turn into an empty text or '0'.
  EXPECT_EQ(quoted_rows(*db, "vehicle_entries"),
            (std::vector<std::string>{"'v1','t1','{\"a\":1}','[]','pending','m1',NULL,NULL,'[]','42'",
                                      "'v2','t2','{}','[\"p\"]','pending',NULL,NULL,NULL,'[]',NULL"}));

  // "Integer" counts whatever its letter case; "INT" does not. Only the missing later columns
  // were added, in their order, after the ones already there.
  EXPECT_EQ(columns_of(*db, "weighments"),
            (std::vector<std::string>{
                "client_ref TEXT PK 1", "vehicle_client_ref TEXT", "vehicle_number TEXT NOT NULL",
                "details TEXT NOT NULL", "weight_unit TEXT NOT NULL", "gross REAL NOT NULL", "gross_at TEXT NOT NULL",
                "gross_state TEXT NOT NULL DEFAULT 'pending'", "tare REAL", "tare_at TEXT", "tare_state TEXT",
                "message TEXT", "server_id INT", "synced_at TEXT", "tare_checks TEXT", "cleared_at TEXT",
                "gross_checks TEXT", "gross_photos TEXT", "tare_photos TEXT", "clear_reason TEXT", "clear_state TEXT",
                "vehicle_entry_id TEXT"}));
  // Four quoted values joined without a separator: '7' is the converted id, 9 is still an integer
  // because its column was declared INT, then come 'c1' and 12500.5 unchanged.
  EXPECT_EQ(strings(*db, "SELECT quote(vehicle_entry_id) || quote(server_id) || quote(cleared_at) || quote(gross) "
                         "FROM weighments"),
            (std::vector<std::string>{"'7'9'c1'12500.5"}));

  // test_weight_id was the second column in the older table; its place at the end shows that it
  // was converted, and the next check that its value came along as text.
  EXPECT_EQ(columns_of(*db, "test_checks").back(), "test_weight_id TEXT");
  EXPECT_EQ(strings(*db, "SELECT quote(test_weight_id) FROM test_checks"), (std::vector<std::string>{"'5'"}));
  EXPECT_EQ(columns_of(*db, "refinery_ops").back(), "locks TEXT");
  EXPECT_EQ(columns_of(*db, "canvas_ops").back(), "operator TEXT");
  // The column can be added to a table that already has rows because its NOT NULL comes with a
  // default. The remaining operator gets 1 from it, hence "s1:1" below, and the local one is gone.
  EXPECT_EQ(columns_of(*db, "operators").back(), "must_change INTEGER NOT NULL DEFAULT 1");
  EXPECT_EQ(strings(*db, "SELECT id || ':' || must_change FROM operators"), (std::vector<std::string>{"s1:1"}));
  // The version number set by the older database passes through both the encryption and the
  // preparation unchanged.
  EXPECT_EQ(strings(*db, "SELECT user_version FROM pragma_user_version"), (std::vector<std::string>{"5"}));
  // These tables did not exist in the older database, so they must come out just as in a new one,
  // with no columns moved to the end.
  for (const char* table : {"cache", "audit_log", "canvas_events", "console_settings", "weigh_profiles"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(columns_of(*db, table), expected_tables().at(table));
  }
}

TEST(Schema, FailedRetypeIsUndone) {
  auto db = memory_db();
  // A leftover column in the way of the rename makes the conversion fail.
  ASSERT_TRUE(db.execute_batch(
      "CREATE TABLE vehicle_entries (client_ref TEXT PRIMARY KEY, recorded_at TEXT NOT NULL, fields TEXT NOT NULL,"
      "  photos TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending', server_id INTEGER, message TEXT,"
      "  synced_at TEXT, server_id_int TEXT);"
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, server_id) VALUES ('v', 't', '', '', 1);"));
  auto prepared = prepare_schema(db);
  ASSERT_FALSE(prepared);
  // SQLite's own message is passed on, and it names the step that failed: the old column is
  // renamed to server_id_int, a name already taken here.
  EXPECT_EQ(prepared.error(), "error in table vehicle_entries after rename: duplicate column name: server_id_int");
  auto columns = columns_of(db, "vehicle_entries");
  // Index 5 is the column's original place, after client_ref, recorded_at, fields, photos and
  // state. It still has its old type there, and its value reads as a bare 1, not as the text '1'.
  EXPECT_EQ(columns[5], "server_id INTEGER");
  EXPECT_EQ(strings(db, "SELECT quote(server_id) FROM vehicle_entries"), (std::vector<std::string>{"1"}));
  // The steps before it stay done, and no transaction is left open.
  EXPECT_EQ(columns.back(), "documents TEXT NOT NULL DEFAULT '[]'");
  // BEGIN fails inside an open transaction, so its success shows that the failed conversion was
  // rolled back and the connection can be used again.
  EXPECT_TRUE(db.execute_batch("BEGIN; COMMIT;"));
}

TEST(Schema, FailedMigrationStopsThePreparation) {
  auto db = memory_db();
  // A view under a table's name: its creation is skipped, and adding the later columns fails.
  ASSERT_TRUE(db.execute_batch("CREATE VIEW weighments AS SELECT 1 AS x;"));
  auto prepared = prepare_schema(db);
  ASSERT_FALSE(prepared);
  // The error of the failed step is returned unchanged, and the steps after it do not run.
  EXPECT_EQ(prepared.error(), "Cannot add a column to a view");
  EXPECT_EQ(columns_of(db, "cache").size(), 3u) << "the first batch stays done";
  // No columns means no table: audit_log is created after the step that failed. cache, checked
  // above, is created before it and is not rolled back, so a failed preparation can leave a partly
  // built schema behind.
  EXPECT_TRUE(columns_of(db, "audit_log").empty());
}

}  // namespace
}  // namespace core
