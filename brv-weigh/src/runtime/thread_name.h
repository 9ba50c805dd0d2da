// File: runtime/thread_name.h (private to the library)
//
// Names the calling thread as Linux shows it (ps, top, gdb).
#pragma once

#include <string_view>

namespace brv_weigh::runtime::internal {

// Names the calling thread with the first 15 bytes of `name` (the kernel's limit). REQUIRES:
// `name` is ASCII (device ids are), so the cut splits no character.
void name_current_thread(std::string_view name);

}  // namespace brv_weigh::runtime::internal
