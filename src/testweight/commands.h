// File: testweight/commands.h
//
// The daily test-weight check's commands (testweight/checks.h): `test_weight_status` (today's
// latest check and the test weights to choose from) and `save_test_check` (`testWeight`, the
// chosen test weight; `locked`, the weight locked from the weighbridge scale). A saved check starts
// the upload run registered in the states (none: nothing).
//
// Thread-safety: inline commands on the dispatcher's thread.
#pragma once

#include "kernel/dispatcher.h"

namespace testweight {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace testweight
