#include "operators/pin_check.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "operators/phc.h"
#include "util/log.h"

namespace operators {
namespace {

std::function<void()>& while_hashing_hook() {
  static std::function<void()> hook;
  return hook;
}

// An active person and the PIN hash kept for them, read under the store lock.
struct Candidate {
  OperatorRow person;
  std::string phc_text;
  PhcHash hash;
};

// Every active person whose kept hash opens and can be used, in list order.
std::vector<Candidate> candidates(const Operators& operators, core::Connection& db) {
  std::vector<Candidate> found;
  for (auto& person : list_operators(db, operators.now_seconds())) {
    if (!person.active) continue;
    auto text = open_pin_hash(operators, db, person.id);
    if (!text) continue;
    auto hash = parse_phc(*text);
    if (!hash) {
      // No secret in the line: the parameters of a hash are not secret, the hash itself is not written.
      util::log_line("The PIN hash of operator {} was left out of the PIN check: {}", person.id, hash.error());
      continue;
    }
    found.push_back({std::move(person), *std::move(text), *std::move(hash)});
  }
  return found;
}

// Whether `candidate` is still active with the same kept hash (a sync may have run meanwhile).
bool unchanged(const Operators& operators, core::Connection& db, const Candidate& candidate) {
  auto now = find_operator(db, candidate.person.id, operators.now_seconds());
  if (!now || !now->active) return false;
  auto text = open_pin_hash(operators, db, candidate.person.id);
  return text && *text == candidate.phc_text;
}

}  // namespace

void set_while_hashing_hook_for_test(std::function<void()> hook) { while_hashing_hook() = std::move(hook); }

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

util::Result<PinAttempt> begin_pin_attempt(Operators& operators, vehicle::Store& store) {
  std::uint32_t max_attempts = 0;
  {
    auto locked = store.lock();
    max_attempts = Settings::load(locked.connection()).max_attempts;
  }
  return operators.begin_pin_attempt(max_attempts);
}

util::Result<OperatorRow> find_by_pin(Operators& operators, vehicle::Store& store, std::string_view pin) {
  // The attempt stays open until its outcome is recorded, so an attempt made meanwhile sees it.
  auto attempt = begin_pin_attempt(operators, store);
  if (!attempt) return util::fail(attempt.error());
  return find_by_pin(operators, store, pin, *attempt);
}

util::Result<OperatorRow> find_by_pin(Operators& operators, vehicle::Store& store, std::string_view pin,
                                      const PinAttempt&) {
  if (!is_pin_form(pin)) {
    auto locked = store.lock();
    return util::fail(count_wrong_pin(operators, locked.connection()));
  }

  std::vector<Candidate> people;
  {
    auto locked = store.lock();
    people = candidates(operators, locked.connection());
  }
  // The costly part, with no lock held: one Argon2 computation per active person, no early stop.
  if (while_hashing_hook()) while_hashing_hook()();
  std::vector<const Candidate*> matched;
  for (const auto& candidate : people) {
    if (pin_matches(candidate.hash, pin)) matched.push_back(&candidate);
  }

  auto locked = store.lock();
  std::erase_if(matched, [&](const Candidate* c) { return !unchanged(operators, locked.connection(), *c); });
  if (matched.size() == 1) {
    operators.clear_pin_lockout();
    return matched.front()->person;
  }
  if (matched.size() > 1) return util::fail(std::string(kPinShared));
  return util::fail(count_wrong_pin(operators, locked.connection()));
}

}  // namespace operators
