// The program's entry: a clean cryptography environment, the application built on the shell, and
// the shell's event loop on the calling (main) thread until the application ends.
#pragma once

#include "lib/shell.h"

namespace lib {

// Returns the process's exit code once the shell has finished. Fatal start-up failures are
// written to stderr and end the process with a non-zero code.
int run(Shell& shell);

}  // namespace lib
