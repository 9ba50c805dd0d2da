// Threads with a chosen stack size (std::thread cannot set one); stands in for the shell's
// thread builder.
#pragma once

#include <cstddef>
#include <functional>

#include "util/result.h"

namespace platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails only
// when the thread cannot be created.
[[nodiscard]] util::Status run_on_thread_and_join(std::size_t stack_bytes, std::function<void()> work);

// Names the calling thread as Linux shows it: at most 15 bytes, the rest cut off.
void name_current_thread(const char* name);

}  // namespace platform
