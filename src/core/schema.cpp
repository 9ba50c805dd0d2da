#include "core/schema.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {
namespace {

// The columns gate_pass and documents of vehicle_entries are added by add_vehicle_entry_columns.
// No foreign key ties entry_ref to an entry, so the database accepts a movement whose entry is
// absent.
constexpr const char* kVehicleTables = R"sql(
CREATE TABLE IF NOT EXISTS vehicle_entries (
  client_ref TEXT PRIMARY KEY,
  recorded_at TEXT NOT NULL,
  fields TEXT NOT NULL,
  photos TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  server_id TEXT,
  message TEXT,
  synced_at TEXT
);
CREATE TABLE IF NOT EXISTS vehicle_movements (
  client_ref TEXT PRIMARY KEY,
  entry_ref TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  fields TEXT NOT NULL,
  photos TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  message TEXT,
  synced_at TEXT
);
CREATE TABLE IF NOT EXISTS cache (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  saved_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scale_lock_journal (
  seq INTEGER PRIMARY KEY,
  entry TEXT NOT NULL
);
)sql";

// A row can be saved with its gross weight alone: the tare columns may be null, and tare_state has
// no default, so it stays null until it is set, while gross_state starts as 'pending'.
constexpr const char* kWeighments = R"sql(
CREATE TABLE IF NOT EXISTS weighments (
  client_ref TEXT PRIMARY KEY,
  vehicle_entry_id TEXT,
  vehicle_client_ref TEXT,
  vehicle_number TEXT NOT NULL,
  details TEXT NOT NULL,
  weight_unit TEXT NOT NULL,
  gross REAL NOT NULL,
  gross_at TEXT NOT NULL,
  gross_state TEXT NOT NULL DEFAULT 'pending',
  tare REAL,
  tare_at TEXT,
  tare_state TEXT,
  message TEXT,
  server_id TEXT,
  synced_at TEXT
);
)sql";

// SQLite has no boolean type, so passed is an integer. An older table may hold test_weight_id as
// INTEGER; retype_id_columns turns it into text.
constexpr const char* kTestChecks = R"sql(
CREATE TABLE IF NOT EXISTS test_checks (
  client_ref TEXT PRIMARY KEY,
  test_weight_id TEXT,
  test_weight_name TEXT NOT NULL,
  expected REAL NOT NULL,
  read REAL NOT NULL,
  allowed REAL NOT NULL,
  passed INTEGER NOT NULL,
  operator_id TEXT,
  operator_name TEXT,
  local_date TEXT NOT NULL,
  checked_at TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  message TEXT
);
)sql";

// The primary key refuses a second row with the same client_ref, so one operation cannot be queued
// twice under one reference.
constexpr const char* kUnitWallOps = R"sql(
CREATE TABLE IF NOT EXISTS unit_wall_ops (
  client_ref TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  lot TEXT NOT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  message TEXT,
  created_at TEXT NOT NULL,
  synced_at TEXT
);
)sql";

// The column locks is missing here because add_refinery_locks adds it, to new and old tables
// alike.
constexpr const char* kRefineryOps = R"sql(
CREATE TABLE IF NOT EXISTS refinery_ops (
  client_ref TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  lot TEXT NOT NULL,
  path TEXT NOT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  message TEXT,
  created_at TEXT NOT NULL,
  synced_at TEXT
);
)sql";

// AUTOINCREMENT keeps the id of a deleted canvas_ops row from being given out again. Events are
// keyed by flow and seq together, so two flows may both have an event 1, but one flow cannot have
// it twice. The name "current" is quoted because it is an SQL keyword.
constexpr const char* kCanvasTables = R"sql(
CREATE TABLE IF NOT EXISTS canvas_flows (
  flow TEXT PRIMARY KEY,
  base TEXT,
  "current" TEXT NOT NULL,
  saved_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS canvas_ops (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  flow TEXT NOT NULL,
  ops TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  message TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS canvas_events (
  flow TEXT NOT NULL,
  seq INTEGER NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  reverts_seq INTEGER,
  inverse TEXT NOT NULL DEFAULT '[]',
  created_by TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (flow, seq)
);
CREATE TABLE IF NOT EXISTS canvas_keys (
  old TEXT PRIMARY KEY,
  new TEXT NOT NULL
);
)sql";

constexpr const char* kWeighProfiles = R"sql(
CREATE TABLE IF NOT EXISTS weigh_profiles (
  id TEXT PRIMARY KEY,
  body TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  imported_by TEXT
);
)sql";

// The log is append-only inside the database itself: no delete, and no update that changes any
// column but synced_at (IS NOT, so a change from or to null counts).
constexpr const char* kAuditLog = R"sql(
CREATE TABLE IF NOT EXISTS audit_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  at TEXT NOT NULL,
  actor_id TEXT,
  actor_role TEXT,
  approver_id TEXT,
  "action" TEXT NOT NULL,
  target TEXT,
  old_value TEXT,
  new_value TEXT,
  reason TEXT,
  app_version TEXT NOT NULL,
  prev_hash TEXT NOT NULL,
  hash TEXT NOT NULL,
  synced_at TEXT
);
CREATE TRIGGER IF NOT EXISTS audit_log_no_delete BEFORE DELETE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'the audit log is append-only');
END;
CREATE TRIGGER IF NOT EXISTS audit_log_no_edit BEFORE UPDATE ON audit_log
WHEN NEW.seq IS NOT OLD.seq
  OR NEW.id IS NOT OLD.id
  OR NEW.at IS NOT OLD.at
  OR NEW.actor_id IS NOT OLD.actor_id
  OR NEW.actor_role IS NOT OLD.actor_role
  OR NEW.approver_id IS NOT OLD.approver_id
  OR NEW."action" IS NOT OLD."action"
  OR NEW.target IS NOT OLD.target
  OR NEW.old_value IS NOT OLD.old_value
  OR NEW.new_value IS NOT OLD.new_value
  OR NEW.reason IS NOT OLD.reason
  OR NEW.app_version IS NOT OLD.app_version
  OR NEW.prev_hash IS NOT OLD.prev_hash
  OR NEW.hash IS NOT OLD.hash
BEGIN
  SELECT RAISE(ABORT, 'the audit log is append-only');
END;
)sql";

// An operator inserted without these values is active, must change the PIN state flagged by
// must_change, and counts as taken from the server through the default of source.
constexpr const char* kOperatorsAndSettings = R"sql(
CREATE TABLE IF NOT EXISTS operators (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  pin_sealed BLOB,
  must_change INTEGER NOT NULL DEFAULT 1,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER,
  source TEXT NOT NULL DEFAULT 'dravenley',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  synced_at TEXT
);
CREATE TABLE IF NOT EXISTS console_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Must equal the default of operators.source: if the two differed, rows inserted without a source
// would be deleted by migrate_operators at the next start.
constexpr const char* kServerSource = "dravenley";

// True when `table` has a column named `column`; the database's error when the question fails.
util::Result<bool> has_column(Connection& db, std::string_view table, std::string_view column) {
  // The comparison is case-sensitive, so `column` must be spelled as the table declares it. A
  // table that does not exist gives no row, the same answer as a missing column.
  UTIL_ASSIGN_OR_RETURN(auto question, db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column));
  return question.step();
}

// ALTER TABLE takes no bound parameters, so the names are quoted into the text. `type` goes in as
// it stands and must be fixed SQL; with NOT NULL it also needs a non-null default, or SQLite
// refuses the column.
util::Status add_column(Connection& db, std::string_view table, std::string_view column, std::string_view type) {
  return db.execute("ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " + quote_identifier(column) + " " +
                    std::string(type));
}

// Adds each missing column, in the order given.
util::Status add_missing_columns(Connection& db, std::string_view table,
                                 std::span<const std::pair<std::string_view, std::string_view>> columns) {
  for (const auto& [column, type] : columns) {
    UTIL_ASSIGN_OR_RETURN(auto present, has_column(db, table, column));
    // A failure stops here with the earlier columns already added; the next run finds them present
    // and goes on from the missing one.
    if (!present) UTIL_RETURN_IF_ERROR(add_column(db, table, column, type));
  }
  return {};
}

// Reads the column names once and compares them in memory. A table that already has the two checks
// and two photos columns gains only cleared_at, clear_reason and clear_state; a new one gains all
// seven. Rows already there hold null in an added column.
util::Status migrate_weighments(Connection& db) {
  std::vector<std::string> existing;
  {
    // The block ends the statement's life before the table it asks about is altered.
    UTIL_ASSIGN_OR_RETURN(auto names, db.prepare("SELECT name FROM pragma_table_info('weighments')"));
    for (;;) {
      UTIL_ASSIGN_OR_RETURN(auto row, names.step());
      if (!row) break;
      existing.push_back(names.column_text(0));
    }
  }
  for (std::string_view column :
       {"gross_checks", "tare_checks", "gross_photos", "tare_photos", "cleared_at", "clear_reason", "clear_state"}) {
    if (std::find(existing.begin(), existing.end(), column) == existing.end())
      UTIL_RETURN_IF_ERROR(add_column(db, "weighments", column, "TEXT"));
  }
  return {};
}

util::Status add_refinery_locks(Connection& db) {
  static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {{"locks", "TEXT"}};
  return add_missing_columns(db, "refinery_ops", kColumns);
}

util::Status add_canvas_operator(Connection& db) {
  static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {{"operator", "TEXT"}};
  return add_missing_columns(db, "canvas_ops", kColumns);
}

// Older tables lack must_change; a failed question counts as a missing column. Every operator that
// was not taken from the server is removed, at every start.
util::Status migrate_operators(Connection& db) {
  // If the question failed though the column exists, the ALTER fails on the duplicate name and
  // that error ends the preparation. Operators already in the table get 1 in the new column.
  if (!has_column(db, "operators", "must_change").value_or(false))
    UTIL_RETURN_IF_ERROR(db.execute_batch("ALTER TABLE operators ADD COLUMN must_change INTEGER NOT NULL DEFAULT 1;"));
  return db.execute("DELETE FROM operators WHERE source <> ?1", kServerSource);
}

util::Status add_vehicle_entry_columns(Connection& db) {
  // The default '[]' gives older entries an empty list of documents, while their gate_pass reads
  // as null.
  static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {
      {"gate_pass", "TEXT"}, {"documents", "TEXT NOT NULL DEFAULT '[]'"}};
  return add_missing_columns(db, "vehicle_entries", kColumns);
}

// The equal length checked first keeps kInteger[i] in range. "Integer" matches after its "I" is
// folded to "i"; "INT" and "BIGINT" fail on length.
bool is_integer_type(std::string_view type) {
  static constexpr std::string_view kInteger = "integer";
  if (type.size() != kInteger.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kInteger[i]) return false;
  }
  return true;
}

// Turns each column declared exactly INTEGER (any letter case) into a TEXT column holding the
// values' text forms; the column moves to the end of the table. A column whose type cannot be
// read is skipped; a failed conversion is undone before its error is returned.
util::Status retype_to_text(Connection& db, std::string_view table, std::initializer_list<std::string_view> columns) {
  const std::string quoted_table = quote_identifier(table);
  for (std::string_view column : columns) {
    std::string type;
    {
      auto question = db.prepare("SELECT type FROM pragma_table_info(?1) WHERE name = ?2", table, column);
      if (!question) continue;
      auto row = question->step();
      // No row means the table has no such column, so there is nothing to convert.
      if (!row || !*row) continue;
      type = question->column_text(0);
    }
    // This test makes a repeated run harmless: a converted column is declared TEXT and is passed
    // over.
    if (!is_integer_type(type)) continue;

    const std::string quoted = quote_identifier(column);
    // The old values wait under a second name, server_id as server_id_int, while the new column
    // takes the original one.
    const std::string quoted_int = quote_identifier(std::string(column) + "_int");
    // Without the savepoint, a failure after the rename would leave the table lacking the column
    // under its own name.
    UTIL_ASSIGN_OR_RETURN(auto savepoint, Savepoint::begin(db, "retype_id"));
    // An integer 42 becomes the text '42' and a null stays null. The new column carries over no
    // constraint or default of the old one, so list only columns that need neither.
    auto converted = db.execute_batch(
        "ALTER TABLE " + quoted_table + " RENAME COLUMN " + quoted + " TO " + quoted_int + ";\n" +
        "ALTER TABLE " + quoted_table + " ADD COLUMN " + quoted + " TEXT;\n" +
        "UPDATE " + quoted_table + " SET " + quoted + " = CAST(" + quoted_int + " AS TEXT) WHERE " + quoted_int +
        " IS NOT NULL;\n" +
        "ALTER TABLE " + quoted_table + " DROP COLUMN " + quoted_int + ";");
    // The rollback's own result is dropped so that the caller gets the error that stopped the
    // conversion.
    if (!converted) {
      (void)savepoint.rollback();
      return converted;
    }
    // Each column is settled by itself: weighments.vehicle_entry_id stays converted even if
    // server_id after it fails.
    UTIL_RETURN_IF_ERROR(savepoint.release());
  }
  return {};
}

util::Status retype_id_columns(Connection& db) {
  UTIL_RETURN_IF_ERROR(retype_to_text(db, "vehicle_entries", {"server_id"}));
  UTIL_RETURN_IF_ERROR(retype_to_text(db, "weighments", {"vehicle_entry_id", "server_id"}));
  return retype_to_text(db, "test_checks", {"test_weight_id"});
}

}  // namespace

// A table's CREATE must run before its migrations, since ALTER TABLE fails on a table that is not
// there. Column order differs between databases: an old vehicle_entries gains gate_pass and
// documents, then its integer server_id is rebuilt behind them, so statements should name columns
// and not count on their position.
util::Status prepare_schema(Connection& db) {
  UTIL_RETURN_IF_ERROR(db.execute_batch(kVehicleTables));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kWeighments));
  UTIL_RETURN_IF_ERROR(migrate_weighments(db));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kTestChecks));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kUnitWallOps));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kRefineryOps));
  UTIL_RETURN_IF_ERROR(add_refinery_locks(db));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kCanvasTables));
  UTIL_RETURN_IF_ERROR(add_canvas_operator(db));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kWeighProfiles));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kAuditLog));
  UTIL_RETURN_IF_ERROR(db.execute_batch(kOperatorsAndSettings));
  UTIL_RETURN_IF_ERROR(migrate_operators(db));
  UTIL_RETURN_IF_ERROR(add_vehicle_entry_columns(db));
  return retype_id_columns(db);
}

}  // namespace core
