// File: databackup/commands.h
//
// The data export and import commands: `export_console_data` (a Console Admin) and
// `import_console_data` {file, reason, approval} (a settings change). Both run inline in the
// dispatcher and are refused while the console runs on its in-memory fallback.
#pragma once

#include "kernel/dispatcher.h"

namespace databackup {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace databackup
