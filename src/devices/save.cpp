/*
 * Saves and removes devices as one locked change of the devices document, then carries the result
 * to the audit log and the Reader. device_save runs the checks that need no saved data first; the
 * port check, the caller check and the placing share one update_devices callback, so they see the
 * document that is written. device_delete checks the caller and stops the device before its
 * update. In both, the audit entry and the renewed following of scales come only after a
 * successful write, so a refused change leaves no entry.
 */
#include "devices/save.h"

#include <fmt/format.h>

#include "devices/roles.h"
#include "platform/device_path.h"
#include "printer/lookup.h"
#include "scale/devices_document.h"
#include "scale/profile_registry.h"
#include "scale/validate.h"
#include "serial/reader.h"
#include "util/text.h"
#include "util/uuid.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using scale::config::Connection;
using scale::config::DeviceConfig;
using scale::config::DevicesConfig;
using scale::config::DeviceType;

// The checks that need neither the saved devices nor the caller.
util::Status check_device(const DeviceConfig& device, const scale::driver::ProfileRegistry& profiles) {
  if (device.connection == Connection::simulator && device.legal.legal_for_trade) {
    return util::fail(std::string(kSimulatorNeverLegal));
  }
  if (auto problems = scale::config::validate_device(device); !problems.empty()) {
    return util::fail(scale::config::join_problems(problems));
  }
  // Real scales need a profile that the registry holds now; simulated scales and other device
  // types skip both tests.
  if (scale::config::is_scale(device.device_type) && device.connection != Connection::simulator) {
    if (!device.weigh_profile) return util::fail(std::string(kMissingProfile));
    if (profiles.current()->get(*device.weigh_profile) == nullptr) {
      return util::fail(std::string(kProfileNotHere));
    }
  }
  return util::ok();
}

// A blank port (nothing but white space) is no port yet: it is not compared, on either side.
util::Status check_port_free(const DevicesConfig& devices, const DeviceConfig& device) {
  if (device.connection != Connection::serial || util::is_blank(device.serial.port)) return util::ok();
  for (const DeviceConfig& other : devices.devices) {
    // Skipping the device's own id lets it be saved again on the port it already has. A
    // switched-off device still holds its port, as enabled is not looked at.
    if (other.id == device.id || other.connection != Connection::serial || util::is_blank(other.serial.port)) continue;
    if (same_port(other.serial.port, device.serial.port)) {
      return util::fail(fmt::format("{} is already used by {}. Each port can have one device.", device.serial.port,
                                    other.name));
    }
  }
  return util::ok();
}

// Who saves: a Console Admin when the protected view stays as saved, else a settings change.
util::Result<operators::ApprovedChange> check_saver(const kernel::App& app, const DeviceConfig* saved,
                                                    const DeviceConfig& device, const ChangeRequest& request) {
  // A new device has no saved view to compare with, so it takes the settings-change guard. The
  // shorter path yields no approver id.
  if (saved != nullptr && saved->protected_view() == device.protected_view()) {
    UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(app.states(), operators::Need::settings));
    return operators::ApprovedChange{actor.id, actor.role, std::nullopt};
  }
  return approve_change(app, request);
}

// Replacing in place keeps the device's position in the list, and with it the saved order. A role
// is filled only while unset: with primary_scale "a", saving scale "b" leaves "a" in place. This
// also runs when an existing device is saved again, so such a save can pick up a free role.
void place(DevicesConfig& devices, const DeviceConfig& device) {
  if (DeviceConfig* saved = devices.device(device.id)) {
    *saved = device;
  } else {
    devices.devices.push_back(device);
  }
  // Roles still free go to the device.
  switch (device.device_type) {
    case DeviceType::scale:
      if (!devices.primary_scale) devices.primary_scale = device.id;
      break;
    case DeviceType::weigh_scale:
      if (!devices.prep_scale) devices.prep_scale = device.id;
      break;
    case DeviceType::printer:
      if (!devices.ticket_printer) devices.ticket_printer = device.id;
      break;
    case DeviceType::generic:
      break;
  }
}

void unset_if(std::optional<std::string>& role, const std::string& id) {
  if (role == id) role.reset();
}

}  // namespace

bool same_port(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto resolved_a = platform::canonical_device_path(a);
  // Without the first test, two names that both fail to resolve would compare equal as two empty
  // results and count as one port.
  return resolved_a && resolved_a == platform::canonical_device_path(b);
}

util::Result<DeviceRow> device_save(const kernel::App& app, DeviceConfig device, const ChangeRequest& request) {
  // The id is settled before the update, so the saved entry, the audit target and the answered row
  // share it.
  if (util::is_blank(device.id)) device.id = util::uuid_v4();
  UTIL_RETURN_IF_ERROR(check_device(device, app.states().get<scale::driver::ProfileRegistry>()));

  std::optional<DeviceConfig> before;
  std::optional<operators::ApprovedChange> change;
  DevicesConfig saved;
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](DevicesConfig& devices) -> util::Status {
    UTIL_RETURN_IF_ERROR(check_port_free(devices, device));
    const DeviceConfig* existing = devices.device(device.id);
    UTIL_ASSIGN_OR_RETURN(auto checked, check_saver(app, existing, device, request));
    change = checked;
    // Copied before place, which overwrites the entry that existing points at.
    if (existing != nullptr) before = *existing;
    place(devices, device);
    // Taken after place, so the answered row shows roles the device has just been given.
    saved = devices;
    return util::ok();
  }));

  // The callback has succeeded by here, so change holds a value. An empty before means the id was
  // new, which picks the action and leaves old_value unset.
  audit::NewAuditEntry entry{.action = before ? "device.changed" : "device.created",
                             .actor = change->actor(),
                             .approver_id = change->approver_id,
                             .target = device.id,
                             .reason = request.reason,
                             .new_value = device_audit_value(device)};
  if (before) entry.old_value = device_audit_value(*before);
  app.states().get<vehicle::Store>().audit(entry);
  serial::follow_configured_scales(app);

  serial::Reader& reader = app.states().get<serial::Reader>();
  // Asked after the screens follow their scales again. A device that is not running is left alone
  // here, even when enabled.
  if (reader.is_running(device.id)) {
    if (device.enabled) {
      serial::start_device(app, device);
    } else {
      reader.stop(device.id);
    }
  }
  const DeviceConfig* placed = saved.device(device.id);
  return device_row(app, placed != nullptr ? *placed : device, saved);
}

util::Status device_delete(const kernel::App& app, const std::string& id, const ChangeRequest& request) {
  UTIL_ASSIGN_OR_RETURN(auto change, approve_change(app, request));
  // Looked up before the stop, so an unknown id is refused without touching the Reader. The
  // callback looks again because the entry can vanish between this read and the locked update.
  if (printer::saved_devices(app).device(id) == nullptr) {
    return util::fail(std::string(printer::kEntryNotFound));
  }
  // Stopping waits for the device thread to end, so it happens outside the update and its settings
  // lock.
  app.states().get<serial::Reader>().stop(id);

  std::optional<DeviceConfig> removed;
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](DevicesConfig& devices) -> util::Status {
    const DeviceConfig* found = devices.device(id);
    if (found == nullptr) return util::fail(std::string(printer::kEntryNotFound));
    // Copied for the audit entry, since erasing invalidates the pointer.
    removed = *found;
    std::erase_if(devices.devices, [&](const DeviceConfig& device) { return device.id == id; });
    // A cleared role passes to no other device here; it stays free until place fills it on a later
    // save of a fitting type.
    unset_if(devices.primary_scale, id);
    unset_if(devices.prep_scale, id);
    unset_if(devices.ticket_printer, id);
    return util::ok();
  }));

  app.states().get<vehicle::Store>().audit({.action = "device.removed",
                                              .actor = change.actor(),
                                              .approver_id = change.approver_id,
                                              .target = id,
                                              .reason = request.reason,
                                              .old_value = removed->protected_view()});
  serial::follow_configured_scales(app);
  return util::ok();
}

}  // namespace devices
