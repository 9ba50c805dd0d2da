/*
 * Answers from the local database which test weights exist and how a given day's check went. Both
 * reads fail soft: a statement that cannot run, a missing row or a column of the wrong type gives
 * an empty array or none, so a caller cannot tell damage from absence. The text local_today builds
 * is what todays_test_check compares with local_date, so its format must stay equal to the stored
 * one.
 */
#include "testweight/gate.h"

#include <chrono>

#include <fmt/format.h>


namespace testweight {

nlohmann::ordered_json to_json(const TestCheck& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["test_weight_name"] = check.test_weight_name;
  out["expected"] = check.expected;
  out["read"] = check.read;
  out["allowed"] = check.allowed;
  out["passed"] = check.passed;
  out["operator_name"] = check.operator_name ? nlohmann::ordered_json(*check.operator_name) : nullptr;
  out["checked_at"] = check.checked_at;
  out["state"] = check.state;
  return out;
}

nlohmann::json test_weights(core::Connection& db) {
  auto empty = nlohmann::json::array();
  auto query = db.prepare("SELECT value FROM cache WHERE key = ?1", WEIGHBRIDGE_SETUP_KEY);
  if (!query) return empty;
  auto row = query->step();
  if (!row || !*row || query->column_type(0) != core::ValueType::text) return empty;
  // Parsing with exceptions off gives a discarded value for bad text, which the object test below
  // turns into the empty answer.
  const nlohmann::json setup = nlohmann::json::parse(query->column_text_view(0), nullptr, false);
  if (!setup.is_object()) return empty;
  const auto found = setup.find("test_weights");
  if (found == setup.end() || !found->is_array()) return empty;
  return *found;
}

std::optional<TestCheck> todays_test_check(core::Connection& db, const std::string& local_date) {
  // The newest check decides: a pass at 08:00 followed by a failure at 09:00 reads as failed.
  auto query = db.prepare(
      "SELECT test_weight_name, expected, read, allowed, passed, operator_name, checked_at, state FROM test_checks\n"
      "WHERE local_date = ?1 ORDER BY checked_at DESC LIMIT 1",
      local_date);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  using core::ValueType;
  // SQLite may store a whole weight such as 20 as an integer, so both numeric types are accepted.
  const auto is_number = [&](int column) {
    const ValueType type = query->column_type(column);
    return type == ValueType::real || type == ValueType::integer;
  };
  if (query->column_type(0) != ValueType::text || !is_number(1) || !is_number(2) || !is_number(3) ||
      query->column_type(4) != ValueType::integer || query->column_type(6) != ValueType::text ||
      query->column_type(7) != ValueType::text) {
    return std::nullopt;
  }
  const ValueType name_type = query->column_type(5);
  if (name_type != ValueType::null && name_type != ValueType::text) return std::nullopt;
  TestCheck check;
  check.test_weight_name = query->column_text(0);
  check.expected = query->column_double(1);
  check.read = query->column_double(2);
  check.allowed = query->column_double(3);
  // An integer other than 1 reads as not passed.
  check.passed = query->column_int64(4) == 1;
  check.operator_name = query->column_optional_text(5);
  check.checked_at = query->column_text(6);
  check.state = query->column_text(7);
  return check;
}

std::string local_today(const operators::LocalZone& zone, util::WallTime now) {
  using namespace std::chrono;
  // The day is a count from 1970-01-01: 19723 becomes 2024-01-01. Zero padding keeps the text at
  // ten characters for years up to 9999.
  const std::int64_t day = zone.local_day(util::unix_seconds(now));
  const year_month_day date{sys_days{days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace testweight
