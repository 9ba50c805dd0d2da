/*
 * Brings the local store in line with the server's people, then with its console rules. Each half
 * asks the server with no lock held, takes the store lock in a scope of its own for the writes,
 * and emits the change event only once that scope has closed. The rules are asked for only after
 * the people step has succeeded, so a failure there ends the sync early.
 */
#include "operators/sync.h"

#include <algorithm>
#include <vector>

#include "operators/people.h"
#include "operators/remote.h"
#include "operators/settings.h"
#include "station/answer.h"
#include "util/time_text.h"

namespace operators {
namespace {

constexpr std::string_view kPeoplePath = "/api/v1/native/operators";
constexpr std::string_view kRulesPath = "/api/v1/native/console-rules";

// Stores the server's people, deactivates the rest and signs out a signed-in person who is gone.
// The count of people written or deactivated. REQUIRES: the store lock is held.
util::Result<std::uint64_t> store_people(Operators& operators, core::Connection& db,
                                         const std::vector<Remote>& people) {
  std::uint64_t changed = 0;
  for (const auto& person : people) {
    auto written = upsert_operator(operators, db, person);
    if (!written) return util::fail(written.error());
    if (*written) ++changed;
  }

  const std::string now = util::rfc3339_seconds(operators.clock().now());
  for (const auto& row : list_operators(db, operators.now_seconds())) {
    // Rows that are already inactive are passed over, so a person deactivated by an earlier sync
    // is not counted again.
    if (!row.active) continue;
    // With people {a, b} and active rows {a, b, c}, only c is updated and counted. An empty list
    // leaves no row listed, so it deactivates everyone still active.
    const bool listed = std::any_of(people.begin(), people.end(),
                                    [&](const Remote& person) { return person.operator_id == row.id; });
    if (listed) continue;
    UTIL_RETURN_IF_ERROR(db.execute("UPDATE operators SET active = 0, updated_at = ?2 WHERE id = ?1", row.id, now));
    ++changed;
  }

  // Runs after the updates above so that the lookup sees a deactivation made in this same pass. It
  // does not depend on `changed`.
  if (const auto session = operators.signed_in()) {
    const auto row = find_operator(db, session->operator_id, operators.now_seconds());
    if (!row || !row->active) (void)operators.sign_out(db, kSignOutRemoved);
  }
  if (changed > 0) {
    operators.audit(db, {.action = "operators.synced",
                         .new_value = nlohmann::json{{"changed", changed}, {"people", people.size()}}});
  }
  return changed;
}

// Takes the console rules; every failure leaves them as they were.
void take_rules(const core::AppHandle& app, vehicle::Store& store, Operators& operators, kernel::EventHub& events) {
  auto answer = ask_server(app, operators, "GET", kRulesPath);
  if (!answer) return;
  // Read from the text the server sent: a key given twice makes the rules unreadable, which the
  // parsed `data` (a map) can no longer show.
  const auto text = station::answer_data_text(answer->body);
  if (!text) return;
  auto rules = Settings::from_text(*text);
  if (!rules) return;
  // Declared outside the locked scope so that the outcome outlives the lock and the event can be
  // emitted after its release.
  util::Result<bool> changed = false;
  {
    auto locked = store.lock();
    changed = apply_console_rules(operators, locked.connection(), *rules);
  }
  // The first test asks whether the rules could be applied, the second whether they differed.
  if (changed && *changed) events.emit(kOperatorsChangedEvent, nullptr);
}

}  // namespace

station::StationResult<station::Received> ask_server(const core::AppHandle& app, const Operators& operators,
                                                  std::string_view method, std::string_view path,
                                                  const std::optional<nlohmann::json>& body) {
  // The view passed on points into `person`, so this local has to live until the request returns.
  const auto person = operators.current();
  return station::station_request_received(app, person ? std::string_view(person->operator_id) : std::string_view(),
                                           method, path, body);
}

util::Result<std::uint64_t> sync_operators(const core::AppHandle& app, vehicle::Store& store, Operators& operators,
                                           kernel::EventHub& events) {
  auto answer = ask_server(app, operators, "GET", kPeoplePath);
  if (!answer) {
    if (answer.error().unreachable()) return util::fail(std::string(kServerUnreachable));
    return util::fail(answer.error().message);
  }
  const auto people = read_remote_list(answer->data);
  // The repeated-key check needs the raw body, since parsing has already merged such keys. Either
  // failure returns before the store is touched.
  if (!people || remote_repeats_a_key(answer->body, /*list=*/true)) return util::fail(std::string(kPeopleUnreadable));

  util::Result<std::uint64_t> changed = 0;
  {
    auto locked = store.lock();
    changed = store_people(operators, locked.connection(), *people);
  }
  if (!changed) return changed;
  if (*changed > 0) events.emit(kOperatorsChangedEvent, nullptr);

  // Takes the store lock itself, so it must stay outside the scope above. Its outcome does not
  // alter the count returned.
  take_rules(app, store, operators, events);
  return changed;
}

}  // namespace operators
