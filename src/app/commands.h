// The console's command table: every command whose module exists is registered here, under the
// name and with the argument keys the front end uses.
#pragma once

#include "lib/dispatcher.h"

namespace lib {

void register_commands(Dispatcher& dispatcher);

}  // namespace lib
