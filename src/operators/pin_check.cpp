#include "operators/pin_check.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "operators/phc.h"

namespace operators {
namespace {

// Whether `pin` is the PIN of `person`; a stored hash that cannot be used never matches.
bool matches(const Operators& operators, core::Connection& db, const OperatorRow& person, std::string_view pin) {
  auto text = open_pin_hash(operators, db, person.id);
  if (!text) return false;
  auto hash = parse_phc(*text);
  if (!hash) {
    // No secret in the line: the parameters of a hash are not secret, the hash itself is not written.
    fmt::print(stderr, "The PIN hash of operator {} was left out of the PIN check: {}\n", person.id, hash.error());
    return false;
  }
  return pin_matches(*hash, pin);
}

}  // namespace

bool is_pin_form(std::string_view pin) {
  if (pin.size() != 6) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> open_pin_hash(const Operators& operators, core::Connection& db, std::string_view id) {
  auto query = db.prepare("SELECT pin_sealed FROM operators WHERE id = ?1", id);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row || query->column_type(0) != core::ValueType::blob) return std::nullopt;
  return operators.seal_box().open(query->column_blob_view(0));
}

std::string count_wrong_pin(Operators& operators, core::Connection& db) {
  const Settings rules = Settings::load(db);
  const WrongPin counted = operators.count_wrong_pin(rules.max_attempts, rules.lockout_minutes);
  operators.audit(db, {.action = "operator.pin_failed",
                       .new_value = nlohmann::json{{"attempt", counted.attempt},
                                                   {"wait_seconds", counted.wait_seconds}}});
  if (counted.wait_seconds == 0) return std::string(kPinNotRight);
  return fmt::format("That PIN is not right. Wait {} seconds before trying again.", counted.wait_seconds);
}

util::Result<OperatorRow> find_by_pin(Operators& operators, core::Connection& db, std::string_view pin) {
  // The attempt stays open until its outcome is recorded, so an attempt made meanwhile sees it.
  auto attempt = operators.begin_pin_attempt(Settings::load(db).max_attempts);
  if (!attempt) return util::fail(attempt.error());
  if (!is_pin_form(pin)) return util::fail(count_wrong_pin(operators, db));

  std::vector<OperatorRow> found;
  for (auto& person : list_operators(db, operators.now_seconds())) {
    if (person.active && matches(operators, db, person, pin)) found.push_back(std::move(person));
  }
  if (found.size() == 1) {
    operators.clear_pin_lockout();
    return std::move(found.front());
  }
  if (found.size() > 1) return util::fail(std::string(kPinShared));
  return util::fail(count_wrong_pin(operators, db));
}

}  // namespace operators
