#include "lib/commands.h"

#include "lib/console_commands.h"

namespace lib {

void register_commands(Dispatcher& dispatcher) { console_commands::register_all(dispatcher); }

util::Status setup(States&, const Options&) { return util::ok(); }

}  // namespace lib
