// File: devices/demo_hardware.h
//
// The one-click demo hardware of Hardware & Legal: a simulated weighbridge, a simulated weigh
// scale and a simulated ticket printer, each added only when no simulator of its type is saved,
// and each taking its screen role (Weighbridge, Material Preparation, ticket printer) when that
// role is unset. The new scales start at once; the printer does not.
//
// Thread-safety: any thread but a device listener. The settings lock is held for the whole
// load-change-save; the devices start after it is released.
//
//   auto names = devices::demo_hardware_add(app, {reason, approval});  // ["\"Simulation - …\"", …]
#pragma once

#include <string>
#include <vector>

#include "devices/change.h"
#include "kernel/app.h"
#include "scale/config.h"
#include "util/result.h"

namespace devices {

// The three simulation devices with fresh ids, in the order weighbridge, weigh scale, printer.
std::vector<scale::config::DeviceConfig> demo_devices();

// Adds the demo devices that are missing and answers their names, each in double quotes (empty
// when nothing was added). Refusals: the settings-change guard; the first new device's problems
// joined by single blanks; the settings save's sentence.
[[nodiscard]] util::Result<std::vector<std::string>> demo_hardware_add(const kernel::App& app,
                                                                       const ChangeRequest& request);

}  // namespace devices
