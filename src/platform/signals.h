// Waiting for the operating system's request to end the program (Ctrl+C, a service stop).
#pragma once

namespace platform {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts afterwards, and
// catches them in any thread that a library started before main (the web view's JavaScript
// engine does), so a request to end always reaches wait_for_termination_signal instead of killing
// the program. Call it first in main.
void block_termination_signals();

// Waits until SIGINT or SIGTERM arrives; returns the signal's number.
int wait_for_termination_signal();

}  // namespace platform
