// Waiting for the operating system's request to end the program (Ctrl+C, a service stop).
#pragma once

namespace platform {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts afterwards. Call it
// first in main, before any thread exists.
void block_termination_signals();

// Waits until SIGINT or SIGTERM arrives; returns the signal's number.
int wait_for_termination_signal();

}  // namespace platform
