// File: operators/people.h
//
// The people of this console as it lists them, read from the `operators` table (which the sync
// with the server writes): one `OperatorRow` each.
//
// Thread safety: called with the lock of vehicle::Store held by the caller.
//
//   for (const auto& person : operators::list_operators(db, now)) ...
//   auto person = operators::find_operator(db, id, now);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection.h"
#include "operators/session.h"

namespace operators {

struct OperatorRow {
  std::string id;
  std::string name;
  OperatorRole role = OperatorRole::operator_;
  bool active = false;
  bool must_change = false;
  std::optional<std::int64_t> locked_until;  // Unix seconds; kept only while later than now

  bool operator==(const OperatorRow&) const = default;
};

// Every person, active ones first, then by name without regard to ASCII letter case. A failing
// statement gives an empty list; a row that cannot be read (a value of the wrong type) is left out.
// `now` (Unix seconds) decides whether `locked_until` still counts.
std::vector<OperatorRow> list_operators(core::Connection& db, std::int64_t now);

// The first listed person whose id equals `id` byte for byte, active or not.
std::optional<OperatorRow> find_operator(core::Connection& db, std::string_view id, std::int64_t now);

// True when at least one active person is known; false also when the table cannot be read.
bool any_active_operator(core::Connection& db);

}  // namespace operators
