// File: operators/commands.h
//
// The operator commands of the screens, all run inside the dispatcher:
//
//   operator_current   the Session JSON of who is signed in (the built-in session in the
//                      hardware-test build), or null
//   operator_activity  the person is working: the idle time starts again; null
//   operator_sign_out  ends the session (reason "manual"); null
//   operator_settings  the console rules and `synced_at`
//   approval_request   {action, pin}: a second Console Admin's approval; its id
//
// None needs a signed-in person; each fails only when a state it takes is not registered (and
// approval_request with the sentences of operators/access.h).
#pragma once

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "kernel/dispatcher.h"

namespace operators {

void register_commands(kernel::Dispatcher& dispatcher);

// The answer of operator_settings: the seven rules in field order and `synced_at` (the stored
// `operator-settings-synced-at` text, or null). REQUIRES: the store lock is held.
nlohmann::ordered_json settings_answer(core::Connection& db);

}  // namespace operators
