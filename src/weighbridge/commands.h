// File: weighbridge/commands.h
//
// The Weighbridge screen's commands: `weighments` (the stored weighments, newest first),
// `save_gross_weight`, `save_tare_weight`, `clear_weighment` (weighbridge/saves.h) and
// `preview_weighing_checks` (what the weighing checks would say if the weight were saved now;
// nothing is saved and the lock is not checked).
//
// Thread-safety: inline commands on the dispatcher's thread; see weighbridge/saves.h for locks.
#pragma once

#include <functional>

#include "kernel/dispatcher.h"

namespace weighbridge {

// Starts the upload run after a weighing or a clear was stored. The composition root registers it
// as an application state once the run exists; without it nothing is started.
struct UploadKick {
  std::function<void()> kick;
};

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace weighbridge
