// The program's entry: a clean cryptography environment, the application built on the shell, and
// the shell's event loop on the calling (main) thread until the application ends.
#pragma once

#include <memory>

#include "app/options.h"
#include "app/shell.h"
#include "util/stop_request.h"

namespace app {

// The exit code of a run that a termination signal stopped, as shells give it: 128 + the signal's
// number (130 for SIGINT, 143 for SIGTERM).
constexpr int stopped_exit_code(int signal) { return 128 + signal; }

// Returns the process's exit code once the shell has finished. Fatal start-up failures are
// written to stderr and end with a non-zero code. `stop` is registered as the run's stop request
// (a util::StopRequest state): whoever catches the termination signals makes it, and every
// request to the server gives up once it is made. The run makes it itself as it ends, before its
// background work is stopped, so no request holds the end either. None: a stop request of the
// run's own, which only its end makes.
int run(Shell& shell, const Options& options, std::shared_ptr<util::StopRequest> stop = nullptr);

}  // namespace app
