// File: core/rows.h
//
// Reading every row of a prepared statement into a list with one reader per row.
//
// Thread safety: as the statement's connection (the caller holds its lock).
//
//   auto ops = core::collect_rows(*query, read_op);   // std::vector<UnitWallOp>
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/connection.h"

namespace core {

// Steps `query` to its end and keeps what `read` (const Statement& -> std::optional<T>) makes of
// each row; a row it gives none for is left out. A failing step ends the list with the rows so far.
template <class Read>
auto collect_rows(Statement& query, Read&& read) {
  std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type> rows;
  while (query.step().value_or(false))
    if (auto row = read(static_cast<const Statement&>(query))) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace core
