/*
 * Reads the weighments table into Weighment values, writes such values as JSON, and picks ids and
 * texts out of JSON values. list_weighments hands each row to read_row, which checks the type of
 * every column before it copies any. The column numbers there follow the select list of
 * kListQuery, so the two must change together.
 */
#include "weighbridge/weighment.h"

#include "json/bounded.h"
#include "json/write.h"
#include "util/text.h"

namespace weighbridge {
namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// A null ?1 makes the condition true for every row, so one statement serves both the full listing
// and a single client_ref. The limit applies after sorting: with 301 rows, the one with the oldest
// gross_at drops out.
constexpr std::string_view kListQuery =
    "SELECT client_ref, vehicle_entry_id, vehicle_client_ref, vehicle_number, details, weight_unit, gross, gross_at,\n"
    "gross_state, tare, tare_at, tare_state, message, server_id, cleared_at, clear_reason, clear_state\n"
    "FROM weighments WHERE ?1 IS NULL OR client_ref = ?1 ORDER BY gross_at DESC LIMIT ?2";

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }
bool is_text_or_null(const core::Statement& row, int column) { return is_text(row, column) || row.column_is_null(column); }
bool is_number(const core::Statement& row, int column) {
  const auto type = row.column_type(column);
  return type == core::ValueType::real || type == core::ValueType::integer;
}

std::optional<Weighment> read_row(const core::Statement& row) {
  // These columns must hold text; the next loop covers those that may also be null. Gross and
  // tare, columns 6 and 9, are checked as numbers after that, and only the tare may be null.
  for (int column : {0, 3, 4, 5, 7, 8}) {
    if (!is_text(row, column)) return std::nullopt;
  }
  for (int column : {1, 2, 10, 11, 12, 13, 14, 15, 16}) {
    if (!is_text_or_null(row, column)) return std::nullopt;
  }
  if (!is_number(row, 6) || !(is_number(row, 9) || row.column_is_null(9))) return std::nullopt;
  Weighment w;
  w.client_ref = row.column_text(0);
  w.vehicle_entry_id = row.column_optional_text(1);
  w.vehicle_client_ref = row.column_optional_text(2);
  w.vehicle_number = row.column_text(3);
  // Kept in the order it was stored, once the bounded reader has taken it.
  const std::string_view details = row.column_text_view(4);
  // Text the bounded reader turns down is never parsed here, and details keeps its initial null.
  // The last argument, false, makes parse return a discarded value instead of throwing.
  if (!json::read_stored(details).is_discarded()) w.details = nlohmann::ordered_json::parse(details, nullptr, false);
  if (w.details.is_discarded()) w.details = nullptr;
  w.weight_unit = row.column_text(5);
  w.gross = row.column_double(6);
  w.gross_at = row.column_text(7);
  w.gross_state = row.column_text(8);
  w.tare = row.column_optional_double(9);
  w.tare_at = row.column_optional_text(10);
  w.tare_state = row.column_optional_text(11);
  w.message = row.column_optional_text(12);
  w.server_id = row.column_optional_text(13);
  w.cleared_at = row.column_optional_text(14);
  w.clear_reason = row.column_optional_text(15);
  w.clear_state = row.column_optional_text(16);
  return w;
}

}  // namespace

nlohmann::ordered_json to_json(const Weighment& w) {
  // An ordered_json keeps insertion order, so the order of these assignments is the key order in
  // the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["client_ref"] = w.client_ref;
  out["vehicle_entry_id"] = or_null(w.vehicle_entry_id);
  out["vehicle_client_ref"] = or_null(w.vehicle_client_ref);
  out["vehicle_number"] = w.vehicle_number;
  out["details"] = w.details;
  out["weight_unit"] = w.weight_unit;
  out["gross"] = w.gross;
  out["gross_at"] = w.gross_at;
  out["gross_state"] = w.gross_state;
  out["tare"] = w.tare ? nlohmann::ordered_json(*w.tare) : nlohmann::ordered_json(nullptr);
  out["tare_at"] = or_null(w.tare_at);
  out["tare_state"] = or_null(w.tare_state);
  out["message"] = or_null(w.message);
  out["server_id"] = or_null(w.server_id);
  out["cleared_at"] = or_null(w.cleared_at);
  out["clear_reason"] = or_null(w.clear_reason);
  out["clear_state"] = or_null(w.clear_state);
  return out;
}

std::vector<Weighment> list_weighments(core::Connection& db, const std::optional<std::string>& client_ref) {
  std::vector<Weighment> rows;
  auto query = db.prepare(kListQuery, client_ref, static_cast<std::int64_t>(LIST_LIMIT));
  if (!query) return rows;
  for (;;) {
    auto more = query->step();
    // A failed step ends the loop just as the last row does, so the rows read before it are still
    // returned.
    if (!more || !*more) break;
    if (auto row = read_row(*query)) rows.push_back(std::move(*row));
  }
  return rows;
}

// The number 42 gives "42" and the text " a7 " gives "a7"; a blank text, a boolean or a null gives
// none.
std::optional<std::string> value_text(const nlohmann::json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return json::canonical(value);
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = util::trim_white_space(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Copied because the view points into the caller's value.
  return std::string(trimmed);
}

// Unlike value_text, it neither trims nor drops an empty text: {"reason": ""} gives an empty
// string, not none.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace weighbridge
