// File: weighbridge/weighment.h
//
// The stored weighment as the screens read it (`Weighment`), the listing of the `weighments`
// table, and the small JSON readers the weighing commands share.
//
// A row is one vehicle's passage: a gross, then a tare, or a clear that undoes both, each step with
// an upload state (`pending`, `synced`, `failed`, `cleared`, and `local` for a clear the server
// never needs). A gross whose `gross_checks` is NULL did not come from a lock on this console (it
// was weighed elsewhere and reached this console with its weighment): it is never sent as a
// weighing of this console and never printed as a weight this console locked.
//
// Thread-safety: REQUIRES the caller holds the vehicle::Store lock around every database call.
//
//   auto rows = weighbridge::list_weighments(locked.connection());
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"

namespace weighbridge {

// The listing answers at most this many weighments.
inline constexpr std::size_t LIST_LIMIT = 300;

struct Weighment {
  std::string client_ref;
  std::optional<std::string> vehicle_entry_id;
  std::optional<std::string> vehicle_client_ref;
  std::string vehicle_number;
  nlohmann::ordered_json details;  // null when the stored text is not JSON
  std::string weight_unit;
  double gross = 0;
  std::string gross_at;
  std::string gross_state;
  std::optional<double> tare;
  std::optional<std::string> tare_at, tare_state, message, server_id, cleared_at, clear_reason, clear_state;
};

// Keys in field order, a none as null.
nlohmann::ordered_json to_json(const Weighment& weighment);

// The weighments, newest `gross_at` first, at most LIST_LIMIT; with `client_ref` only that one.
// A table that cannot be read gives an empty list; rows that cannot be read are left out.
std::vector<Weighment> list_weighments(core::Connection& db,
                                       const std::optional<std::string>& client_ref = std::nullopt);

// An id from a JSON value: a number as its digits, a text trimmed (empty: none), else none.
std::optional<std::string> value_text(const nlohmann::json& value);

// The member `key` of an object when it holds a text; else none.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key);

}  // namespace weighbridge
