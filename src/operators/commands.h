// File: operators/commands.h
//
// The operator commands of the screens; those marked (task) wait for the server and run on the
// task pool, the rest inside the dispatcher:
//
//   operator_current   the Session JSON of who is signed in (the built-in session in the
//                      hardware-test build), or null
//   operator_activity  the person is working: the idle time starts again; null
//   operator_sign_out  ends the session (reason "manual"); null
//   operator_settings  the console rules and `synced_at`
//   approval_request   {action, pin}: a second Console Admin's approval; its id
//   operator_list      the people as stored (OperatorRow JSON)
//   operator_refresh   (task) people and rules from the server, then the list as operator_list
//   operator_sign_in   (task) {pin}: {"session", "offline"} (operators/sign_in.h)
//
// None needs a signed-in person; each fails only when a state it takes is not registered (and
// approval_request with the sentences of operators/access.h, operator_sign_in with those of
// operators/sign_in.h).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "lib/dispatcher.h"
#include "operators/people.h"

namespace operators {

void register_commands(lib::Dispatcher& dispatcher);

// The answer of operator_settings: the seven rules in field order and `synced_at` (the stored
// `operator-settings-synced-at` text, or null). REQUIRES: the store lock is held.
nlohmann::ordered_json settings_answer(core::Connection& db);

// The people as the screens receive them: one object per person in list order with `id`, `name`,
// `role`, `active`, `needs_new_pin` and `locked_until` (Unix seconds or null); [] for nobody.
nlohmann::ordered_json operator_rows_json(const std::vector<OperatorRow>& people);

}  // namespace operators
