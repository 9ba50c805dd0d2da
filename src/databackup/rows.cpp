/*
 * Carries record rows between the database and the manifest's JSON, and examines two pieces of
 * JSON that come with them. On the way out, table_rows steps through a table and hands each
 * current row to row_json; on the way in, insert_row pairs a row's members with the column names
 * that table_columns read from the live table, so the two column sets need not be equal.
 * oversized_json_text and console_org_id work on JSON alone and touch no database. Nothing here
 * begins or ends a transaction; database errors go back to the caller as results.
 */
#include "databackup/rows.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "json/bounded.h"
#include "json/write.h"
#include "util/text.h"

namespace databackup {

// `columns` decides how many values are read and under which names, so it must follow the
// statement's own column order. If a name occurs twice, the later value replaces the earlier one.
nlohmann::json row_json(const core::Statement& statement, const std::vector<std::string>& columns) {
  nlohmann::json row = nlohmann::json::object();
  for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
    nlohmann::json& value = row[columns[static_cast<std::size_t>(column)]];
    switch (statement.column_type(column)) {
      case core::ValueType::integer:
        value = statement.column_int64(column);
        break;
      case core::ValueType::real: {
        const double number = statement.column_double(column);
        // JSON has no way to write infinity or NaN.
        value = std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(nullptr);
        break;
      }
      case core::ValueType::text:
        value = util::lossy_utf8(statement.column_text_view(column));
        break;
      case core::ValueType::null:
      // A blob shares the null case, so its bytes never reach the manifest and only a null comes
      // back.
      case core::ValueType::blob:
        value = nullptr;
        break;
    }
  }
  return row;
}

util::Result<std::vector<nlohmann::json>> table_rows(core::Connection& db, std::string_view table) {
  UTIL_ASSIGN_OR_RETURN(auto query, db.prepare("SELECT * FROM " + core::quote_identifier(table)));
  std::vector<std::string> columns;
  std::vector<nlohmann::json> rows;
  for (;;) {
    UTIL_ASSIGN_OR_RETURN(const bool more, query.step());
    if (!more) break;
    // The names are taken once, with the first row, and reused for all the others; an empty table
    // never needs them.
    if (columns.empty())
      for (int column = 0; column < query.column_count(); ++column) columns.push_back(query.column_name(column));
    rows.push_back(row_json(query, columns));
  }
  return rows;
}

util::Result<std::vector<std::string>> table_columns(core::Connection& db, std::string_view table) {
  UTIL_ASSIGN_OR_RETURN(auto query, db.prepare("SELECT name FROM pragma_table_info(?1)", table));
  std::vector<std::string> columns;
  for (;;) {
    UTIL_ASSIGN_OR_RETURN(const bool more, query.step());
    if (!more) break;
    columns.push_back(query.column_text(0));
  }
  return columns;
}

namespace {

util::Status bind_value(core::Statement& statement, int index, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return statement.bind(index, nullptr);
    case nlohmann::json::value_t::boolean: return statement.bind(index, value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer: return statement.bind(index, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // The JSON parser stores non-negative integers as unsigned, so ordinary counts and ids come
      // through here. 9223372036854775807 still fits SQLite's signed integer; one more would wrap
      // to a negative number, so from there on the value is bound as a real and may lose digits.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return statement.bind(index, static_cast<std::int64_t>(number));
      return statement.bind(index, static_cast<double>(number));
    }
    case nlohmann::json::value_t::number_float: return statement.bind(index, value.get<double>());
    case nlohmann::json::value_t::string: return statement.bind(index, value.get_ref<const std::string&>());
    default: return statement.bind(index, json::canonical(value));
  }
}

}  // namespace

util::Result<bool> insert_row(core::Connection& db, std::string_view table, const std::vector<std::string>& columns,
                              const nlohmann::json& row) {
  const auto reference = row.find("client_ref");
  // Tested before the insert because OR IGNORE would hide the problem: a NULL reference would be
  // passed over silently or, in a column that allows it, added again by each import, since NULLs
  // don't collide in a unique index.
  if (reference == row.end() || !reference->is_string() || util::is_blank(reference->get_ref<const std::string&>()))
    return util::fail(kRecordWithoutReference);

  // Pointers into the caller's `columns`, in table order. Taking names from there and not from the
  // row keeps unknown members out of the SQL: columns a, b, c and a row with a, c, x give (a, c)
  // VALUES (?1, ?2).
  std::vector<const std::string*> used;
  for (const std::string& column : columns)
    if (row.contains(column)) used.push_back(&column);
  std::string names, places;
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (i > 0) {
      names += ", ";
      places += ", ";
    }
    names += core::quote_identifier(*used[i]);
    places += fmt::format("?{}", i + 1);
  }
  const auto failed = [](const std::string& error) {
    return util::fail(fmt::format("A record in the export could not be added ({}).", error));
  };
  auto statement = db.prepare(
      fmt::format("INSERT OR IGNORE INTO {} ({}) VALUES ({})", core::quote_identifier(table), names, places));
  if (!statement) return failed(statement.error());
  for (std::size_t i = 0; i < used.size(); ++i)
    if (auto bound = bind_value(*statement, static_cast<int>(i + 1), row.at(*used[i])); !bound)
      return failed(bound.error());
  if (auto ran = statement->run(); !ran) return failed(ran.error());
  // The count belongs to the latest insert, so it is read before anything else runs on the
  // connection; an ignored row leaves it at 0.
  return db.changes() > 0;
}

std::optional<std::string> oversized_json_text(const nlohmann::json& tables) {
  if (!tables.is_object()) return std::nullopt;
  for (const JsonColumns& source : kJsonColumns) {
    const auto rows = tables.find(std::string(source.table));
    if (rows == tables.end() || !rows->is_array()) continue;
    for (const nlohmann::json& row : *rows) {
      if (!row.is_object()) continue;
      for (const std::string_view column : source.columns) {
        // Unused places of the fixed array are empty and stand last: vehicle_movements fills two
        // of five, so its loop ends at the third.
        if (column.empty()) break;
        const auto text = row.find(std::string(column));
        if (text == row.end() || !text->is_string()) continue;
        const std::string& stored = text->get_ref<const std::string&>();
        const auto read = json::read_bounded(stored, json::stored_text_budget(stored.size()));
        // Only a text over its budget counts; other read errors go on to the next column.
        if (read || !json::is_over_budget(read.error())) continue;
        if (read.error() == json::kTooDeep)
          return fmt::format("The export has a record whose {} is nested too deeply, so it can't be imported.", column);
        return fmt::format("The export has a record whose {} holds more values than its size allows, so it can't be "
                           "imported.",
                           column);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> console_org_id(const std::optional<nlohmann::json>& last_device) {
  if (!last_device || !last_device->is_object()) return std::nullopt;
  const auto found = last_device->find("org_id");
  if (found == last_device->end()) return std::nullopt;
  // A numeric 42 and the text " 42 " both end as "42", so the two forms of an id compare equal.
  if (found->is_number()) return json::canonical(*found);
  if (found->is_string()) {
    const std::string_view trimmed = util::trim_white_space(found->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace databackup
