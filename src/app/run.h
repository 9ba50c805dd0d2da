// The program's entry: a clean cryptography environment, the application built on the shell, and
// the shell's event loop on the calling (main) thread until the application ends.
#pragma once

#include "app/options.h"
#include "app/shell.h"

namespace app {

// Returns the process's exit code once the shell has finished. Fatal start-up failures are
// written to stderr and end with a non-zero code.
int run(Shell& shell, const Options& options);

}  // namespace app
