/*
 * Passes the dispatcher on to console_commands::register_all, which adds the commands.
 */
#include "lib/commands.h"

#include "lib/console_commands.h"

namespace lib {

void register_commands(Dispatcher& dispatcher) { console_commands::register_all(dispatcher); }

}  // namespace lib
