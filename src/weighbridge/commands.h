// File: weighbridge/commands.h
//
// The Weighbridge screen's commands: `weighments` (the stored weighments, newest first),
// `weighbridge_setup` (the server's lists with this console's records laid over, weighbridge/setup.h),
// `save_gross_weight`, `save_tare_weight`, `clear_weighment` (weighbridge/saves.h) and
// `preview_weighing_checks` (what the weighing checks would say if the weight were saved now;
// nothing is saved and the lock is not checked).
//
// A save or clear that stored something starts the upload run registered in the states (none: nothing).
//
// Thread-safety: inline commands on the dispatcher's thread; see weighbridge/saves.h for locks.
#pragma once

#include "kernel/dispatcher.h"

namespace weighbridge {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace weighbridge
