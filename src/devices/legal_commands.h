// The Hardware & Legal commands of the legal side: about_legal, device_seal_ack, device_export,
// device_import and monitor_export, under the names and argument keys the front end uses.
#pragma once

#include "kernel/dispatcher.h"

namespace devices {

void register_legal_commands(kernel::Dispatcher& dispatcher);

}  // namespace devices
