/*
 * Turns rows of the `operators` table into checked OperatorRow values. list_operators runs one
 * fixed query and passes its rows through row_of, which drops those with a wrong column type.
 * find_operator searches that list instead of querying by id, so both follow the same checks and
 * lock rule. any_active_operator asks the database directly.
 */
#include "operators/people.h"

namespace operators {
namespace {

constexpr const char* kList =
    "SELECT id, name, role, active, must_change, locked_until FROM operators "
    "ORDER BY active DESC, name COLLATE NOCASE";

// Columns are read by position, so this function and the SELECT list in kList must change
// together.
std::optional<OperatorRow> row_of(const core::Statement& row, std::int64_t now) {
  using core::ValueType;
  if (row.column_type(0) != ValueType::text || row.column_type(1) != ValueType::text ||
      row.column_type(2) != ValueType::text || row.column_type(3) != ValueType::integer ||
      row.column_type(4) != ValueType::integer)
    return std::nullopt;
  const ValueType lock = row.column_type(5);
  if (lock != ValueType::integer && lock != ValueType::null) return std::nullopt;

  OperatorRow person{.id = row.column_text(0),
                     .name = row.column_text(1),
                     .role = role_from_text(row.column_text_view(2)),
                     .active = row.column_int64(3) != 0,
                     .must_change = row.column_int64(4) != 0};
  // A lock that ends at `now` counts as over: with now = 1000, the value 1000 is dropped and 1001
  // is kept.
  if (lock == ValueType::integer && row.column_int64(5) > now) person.locked_until = row.column_int64(5);
  return person;
}

}  // namespace

std::vector<OperatorRow> list_operators(core::Connection& db, std::int64_t now) {
  std::vector<OperatorRow> people;
  auto query = db.prepare(kList);
  if (!query) return people;
  for (;;) {
    auto row = query->step();
    // A failed step ends the loop just as the last row does; people read before it are still
    // returned.
    if (!row || !*row) break;
    if (auto person = row_of(*query, now)) people.push_back(*std::move(person));
  }
  return people;
}

std::optional<OperatorRow> find_operator(core::Connection& db, std::string_view id, std::int64_t now) {
  for (auto& person : list_operators(db, now)) {
    if (person.id == id) return std::move(person);
  }
  return std::nullopt;
}

bool any_active_operator(core::Connection& db) {
  auto query = db.prepare("SELECT EXISTS (SELECT 1 FROM operators WHERE active = 1)");
  if (!query) return false;
  auto row = query->step();
  return row && *row && query->column_int64(0) != 0;
}

}  // namespace operators
