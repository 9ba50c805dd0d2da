/*
 * Builds the complete command table by handing one dispatcher to each module in turn. The modules'
 * registration calls return nothing here; the dispatcher gathers refusals, and the status at the
 * end reports them together, so one refused name does not stop later modules from registering.
 */
#include "app/commands.h"

#include "app/audit_commands.h"
#include "camera/commands.h"
#include "canvas/commands.h"
#include "databackup/commands.h"
#include "devices/commands.h"
#include "devices/find_settings.h"
#include "devices/legal_commands.h"
#include "devices/profile_commands.h"
#include "devices/simulator_commands.h"
#include "app/console_commands.h"
#include "app/station_commands.h"
#include "operators/commands.h"
#include "printer/commands.h"
#include "printer/slips_commands.h"
#include "serial/commands.h"
#include "testweight/commands.h"
#include "unitwall/commands.h"
#include "vehicle/commands.h"
#include "weighbridge/commands.h"
#include "vehicle/upload_commands.h"

namespace app {

util::Status register_commands(kernel::Dispatcher& dispatcher) {
  // Must come before the first registration, since names are checked against this vocabulary as
  // they are added.
  dispatcher.limit_to(kernel::vocabulary());
  console_commands::register_all(dispatcher);
  operators::register_commands(dispatcher);
  audit::register_commands(dispatcher);
  devices::register_commands(dispatcher);
  devices::register_legal_commands(dispatcher);
  devices::register_profile_commands(dispatcher);
  devices::register_simulator_commands(dispatcher);
  devices::register_find_settings(dispatcher);
  serial::register_commands(dispatcher);
  databackup::register_commands(dispatcher);
  printer::register_commands(dispatcher);
  printer::tickets::register_slip_commands(dispatcher);
  register_station_commands(dispatcher);
  unitwall::register_commands(dispatcher);
  vehicle::register_commands(dispatcher);
  vehicle::register_upload_commands(dispatcher);
  weighbridge::register_commands(dispatcher);
  testweight::register_commands(dispatcher);
  camera::register_commands(dispatcher);
  canvas::register_commands(dispatcher);
  // Read after the last module, or a later refusal would go unreported. The caller in run.cpp logs
  // the error and exits with 1 before the shell starts.
  return dispatcher.registration_status();
}

}  // namespace app
