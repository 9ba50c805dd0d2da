// The console's command table: every command whose module exists is registered here, under the
// name and with the argument keys the front end uses (kernel/vocabulary.h).
#pragma once

#include "kernel/dispatcher.h"
#include "util/result.h"

namespace app {

// Limits `dispatcher` to the front end's vocabulary and registers every module's commands. Fails
// with one line per refused registration (a name not in the vocabulary, or registered twice).
[[nodiscard]] util::Status register_commands(kernel::Dispatcher& dispatcher);

}  // namespace app
