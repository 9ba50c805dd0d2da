// File: devices/commands.h
//
// The Hardware & Legal device commands: the hardware list, saving and deleting devices, the scale
// roles and choices, the ticket printer and automatic printing, connecting, the raw monitor, the
// serial settings check and the port list. Every one runs inline in the dispatcher.
#pragma once

#include "lib/dispatcher.h"

namespace devices {

void register_commands(lib::Dispatcher& dispatcher);

}  // namespace devices
