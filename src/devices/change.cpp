/*
 * Approves a devices change, runs the caller's update on the saved document and audits the result,
 * in that order, so a refusal leaves no entry.
 */
#include "devices/change.h"

#include "scale/devices_document.h"
#include "vehicle/store.h"

namespace devices {

util::Status change_devices(const kernel::App& app, const ChangeRequest& request, audit::NewAuditEntry entry,
                            const DevicesUpdate& update) {
  UTIL_ASSIGN_OR_RETURN(const operators::ApprovedChange change, approve_change(app, request));
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(
      app, [&](scale::config::DevicesConfig& devices) { return update(devices, entry); }));
  // Set after the update, so these three values replace any that `update` wrote.
  entry.actor = change.actor();
  entry.approver_id = change.approver_id;
  entry.reason = request.reason;
  app.states().get<vehicle::Store>().audit(entry);
  return util::ok();
}

}  // namespace devices
