// File: devices/commands.h
//
// The Hardware & Legal device commands: the hardware list, saving and deleting devices, the scale
// roles and choices, the ticket printer and automatic printing, connecting, the raw monitor, the
// serial settings check and the port list. Every one runs inline in the dispatcher.
#pragma once

#include "kernel/dispatcher.h"

namespace devices {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace devices
