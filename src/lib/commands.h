// The console's command table and its setup: every command whose module exists is registered here,
// under the name and with the argument keys the front end uses.
#pragma once

#include "lib/dispatcher.h"
#include "lib/options.h"
#include "lib/states.h"

namespace lib {

void register_commands(Dispatcher& dispatcher);

// Prepares the console before the front end is served. A failure is fatal.
[[nodiscard]] util::Status setup(States& states, const Options& options);

}  // namespace lib
