// File: camera/commands.h
//
// The camera commands: `list_cameras` (the cameras with their capture modes; stops the preview),
// `start_camera`, `stop_camera`, `capture_camera` (the preview's newest picture as a data URL),
// `weighbridge_settings`, `save_weighbridge_settings` (the weighbridge's camera spots; saving
// needs the rights of the settings screen) and `capture_weighbridge_photos` (one photo per spot).
// The camera list and the photo grab run on the blocking pool.
//
// Thread-safety: see camera/cameras.h; the commands hold no state of their own.
#pragma once

#include "kernel/dispatcher.h"

namespace camera {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace camera
