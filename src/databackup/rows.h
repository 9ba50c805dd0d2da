// File: databackup/rows.h
//
// Rows of the record tables as the export's manifest carries them, and back into a table.
//
// A row in the manifest is a JSON object keyed by column: INTEGER as an integer, REAL as a number
// (null when not finite), TEXT as text (bytes that are not UTF-8 become U+FFFD), NULL and BLOB as
// null. Going back, each JSON kind takes its SQL kind (see insert_row) under "INSERT OR IGNORE", so
// a row whose `client_ref` is already in the table, or that breaks a NOT NULL, UNIQUE or CHECK rule,
// is passed over.
//
// Thread-safety: the connection's own rule: the caller holds the vehicle::Store lock.
//
//   UTIL_ASSIGN_OR_RETURN(auto columns, databackup::table_columns(db, "weighments"));
//   UTIL_ASSIGN_OR_RETURN(bool added, databackup::insert_row(db, "weighments", columns, row));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "util/result.h"

namespace databackup {

// The record tables the export writes and the import fills, in their fixed order.
inline constexpr std::string_view kRecordTables[] = {"vehicle_entries", "vehicle_movements", "weighments",
                                                     "unit_wall_ops", "test_checks"};

inline constexpr const char* kRecordWithoutReference =
    "The export has a record without its console reference, so it can't be imported.";

// The columns of the record tables that hold JSON texts.
struct JsonColumns {
  std::string_view table;
  std::string_view columns[5];  // empty past the last
};
inline constexpr JsonColumns kJsonColumns[] = {
    {"vehicle_entries", {"fields", "photos", "documents"}},
    {"vehicle_movements", {"fields", "photos"}},
    {"weighments", {"details", "gross_checks", "tare_checks", "gross_photos", "tare_photos"}},
    {"unit_wall_ops", {"payload"}},
};

// A refusal of the export when a JSON text that a row of `tables` (the manifest's `tables`) holds
// in one of kJsonColumns passes what the console reads of such a text (json::stored_text_budget):
// "The export has a record whose {column} holds more values than its size allows, so it can't be
// imported." or "… whose {column} is nested too deeply, …". None when every text passes; a text
// that is no JSON is no refusal (it reads as unreadable, as it would have on the console it came
// from).
std::optional<std::string> oversized_json_text(const nlohmann::json& tables);

// The current row of `statement` as a JSON object keyed by `columns` (the statement's column names).
// REQUIRES: the last step() gave true.
nlohmann::json row_json(const core::Statement& statement, const std::vector<std::string>& columns);

// Every row of `table` in the order "SELECT * FROM {table}" gives them; the database's error text
// on failure.
[[nodiscard]] util::Result<std::vector<nlohmann::json>> table_rows(core::Connection& db, std::string_view table);

// The table's current column names in table order; the database's error text on failure.
[[nodiscard]] util::Result<std::vector<std::string>> table_columns(core::Connection& db, std::string_view table);

// Inserts `row` into `table` with "INSERT OR IGNORE", using the columns of `columns` (in that
// order) that the row has; other members are ignored, missing columns take the table's default.
// Values: null as NULL, true and false as 1 and 0, an integer within signed 64 bits as an integer,
// any other number as a real, text as text, an array or object as its compact JSON text.
// True when a row was inserted. Fails with "The export has a record without its console
// reference, so it can't be imported." when `client_ref` is not text with a character that is not
// white space, and "A record in the export could not be added ({database's error})."
[[nodiscard]] util::Result<bool> insert_row(core::Connection& db, std::string_view table,
                                            const std::vector<std::string>& columns, const nlohmann::json& row);

// This console's organization id from the station settings' `last_device`: its `org_id` as the
// number's JSON text, or as text trimmed of white space when something is left; otherwise none.
std::optional<std::string> console_org_id(const std::optional<nlohmann::json>& last_device);

}  // namespace databackup
