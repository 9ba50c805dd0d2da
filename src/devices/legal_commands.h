// The Hardware & Legal commands of the legal side: about_legal, device_seal_ack, device_export,
// device_import and monitor_export, under the names and argument keys the front end uses.
#pragma once

#include "lib/dispatcher.h"

namespace devices {

void register_legal_commands(lib::Dispatcher& dispatcher);

}  // namespace devices
