/*
 * Connects the dispatcher's upload commands to the uploader, the status counts and the store. A
 * retry only changes rows back to pending; the sending itself is left to the run it starts
 * afterwards, which finds those rows by their state.
 */
#include "vehicle/upload_commands.h"

#include "station/upload_run.h"
#include "station/upload_status.h"

namespace vehicle {
namespace {

using kernel::Call;
using kernel::CommandResult;

// A weighment keeps three upload states in one row, so each has its own statement: with gross
// 'synced' and tare 'failed', only tare goes back to pending.
constexpr const char* kRetryStatements[] = {
    "UPDATE vehicle_entries SET state = 'pending', message = NULL WHERE client_ref = ?1 AND state = 'failed'",
    "UPDATE vehicle_movements SET state = 'pending', message = NULL WHERE client_ref = ?1 AND state = 'failed'",
    "UPDATE weighments SET gross_state = 'pending', message = NULL WHERE client_ref = ?1 AND gross_state = 'failed'",
    "UPDATE weighments SET tare_state = 'pending', message = NULL WHERE client_ref = ?1 AND tare_state = 'failed'",
    "UPDATE weighments SET clear_state = 'pending', message = NULL WHERE client_ref = ?1 AND clear_state = 'failed'",
    "UPDATE unit_wall_ops SET state = 'pending', message = NULL WHERE client_ref = ?1 AND state = 'failed'",
    "UPDATE refinery_ops SET state = 'pending', message = NULL WHERE client_ref = ?1 AND state = 'failed'",
};

CommandResult sync_vehicle_entries(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto uploader, call.state<station::Uploader>("uploader"));
  return uploader->sync().serialize();
}

CommandResult vehicle_sync_status(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<Store>("store"));
  return station::sync_status(*store, true, std::nullopt).serialize();
}

CommandResult retry_vehicle_upload(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto client_ref, call.args.text("clientRef"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<Store>("store"));
  // The rows must be pending before the run starts, and `retry_upload` has released the store's
  // lock by the time it returns, so the run can take it.
  retry_upload(*store, client_ref);
  station::kick_upload(call.states);
  return nullptr;
}

}  // namespace

void retry_upload(Store& store, std::string_view client_ref) {
  auto locked = store.lock();
  // One lock covers the whole list, and a statement that fails does not stop those after it. A
  // `client_ref` with no failed row changes nothing.
  for (const char* statement : kRetryStatements) (void)locked->execute(statement, client_ref);
}

void register_upload_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"sync_vehicle_entries", {}, kernel::Mode::Task, sync_vehicle_entries});
  dispatcher.add({"vehicle_sync_status", {}, kernel::Mode::Inline, vehicle_sync_status});
  dispatcher.add({"retry_vehicle_upload", {"clientRef"}, kernel::Mode::Inline, retry_vehicle_upload});
}

}  // namespace vehicle
