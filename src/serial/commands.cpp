/*
 * Registers the command that locks a scale's weight and carries it out. The handler reads the
 * arguments, fetches the shared Reader, store and operators, has the person checked, and only then
 * asks the Reader for the lock, which it answers as JSON. The first step that fails ends the
 * command with its error, so a refused person causes no lock.
 */
#include "serial/commands.h"

#include "operators/access.h"
#include "operators/operators.h"
#include "operators/pin_check.h"
#include "operators/settings.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace serial {
namespace {

using lib::Call;
using lib::CommandResult;

// Who may lock, and when the console rules ask for it, their own PIN. Gives the operator id.
util::Result<std::string> check_person(vehicle::Store& store, operators::Operators& people,
                                       const std::optional<std::string>& pin) {
  std::optional<operators::Session> session;
  std::string actor_id;
  {
    auto locked = store.lock();
    auto actor = people.require(locked.connection(), operators::Need::any_person);
    if (!actor) return util::fail(actor.error());
    // Without the PIN rule the access check alone decides, and a PIN that was sent is ignored.
    if (!operators::Settings::load(locked.connection()).pin_to_lock) return actor->id;
    if (!pin || pin->empty()) return util::fail(std::string(ENTER_PIN));
    if (people.built_in()) return actor->id;
    // Taken under the same store lock as the access check, so the PIN's owner is later compared
    // with the person signed in at that moment.
    session = people.current();
    if (!session) return util::fail(std::string(operators::kSignInFirst));
    actor_id = actor->id;
  }
  // The PIN check takes the store lock itself and hashes with no lock held.
  auto owner = operators::find_by_pin(people, store, *pin);
  if (!owner) return util::fail(owner.error());
  // Another operator's PIN is refused even though it is valid, so nobody can lock a weight in a
  // colleague's session.
  if (owner->id != session->operator_id) return util::fail(std::string(OWN_PIN));
  return actor_id;
}

CommandResult lock_scale_weight(Call& call) {
  auto pin = call.args.optional_text("pin");
  if (!pin) return util::fail(pin.error());
  auto role_value = call.args.optional_value("role");
  if (!role_value) return util::fail(role_value.error());
  // Stands when the call names no role.
  Role role = Role::weighbridge;
  if (*role_value) {
    auto read = role_from_json(**role_value);
    if (!read) return util::fail(call.args.invalid("role", read.error()));
    role = *read;
  }
  auto reader = call.state<Reader>("reader");
  if (!reader) return util::fail(reader.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto people = call.state<operators::Operators>("operators");
  if (!people) return util::fail(people.error());

  auto operator_id = check_person(**store, **people, *pin);  // releases the store lock
  if (!operator_id) return util::fail(operator_id.error());
  auto lock = (*reader)->lock_weight(role, *operator_id);
  if (!lock) return util::fail(lock.error());
  return to_json(*lock);
}

}  // namespace

void register_commands(lib::Dispatcher& dispatcher) {
  dispatcher.add({"lock_scale_weight", {"pin", "role"}, lib::Mode::Inline, lock_scale_weight});
}

}  // namespace serial
