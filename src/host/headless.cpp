/*
 * Runs the setup hook if one is set, then blocks until a termination signal; a failed setup
 * returns before the wait.
 */
#include "host/headless.h"

#include <fmt/format.h>

#include "platform/signals.h"

namespace host {

util::Status HeadlessShell::run(const lib::AppContext& context) {
  if (setup_) UTIL_RETURN_IF_ERROR(setup_());
  fmt::print(stderr, "{} {} is running without a window; stop it with Ctrl+C.\n", context.title, context.version);
  platform::wait_for_termination_signal();
  return util::ok();
}

}  // namespace host
