// File: devices/profile_commands.h
//
// The protocol profile commands of the Hardware & Legal screen: `weigh_profile_list` (no sign-in),
// `weigh_profile_remove` and `weigh_profile_confirm` (a Console Admin, with a reason) and
// `weigh_profile_import` (a Console Admin; a task, since it waits on the file dialog).
//
// The import takes the file chooser registered as the application state platform::FileChooser; a
// door without one (call, bridge) uses platform::environment_file_chooser().
#pragma once

#include "kernel/dispatcher.h"

namespace devices {

void register_profile_commands(kernel::Dispatcher& dispatcher);

}  // namespace devices
