/*
 * Builds three simulated devices and adds those whose type has no simulator yet. The approval
 * comes first; then one update of the devices document picks, checks and appends the new records
 * and fills unset roles. Auditing and starting wait until that update has succeeded, working from
 * the list `added` that the update filled.
 */
#include "devices/demo_hardware.h"

#include <optional>
#include <utility>

#include "audit/entry.h"
#include "brv_weigh/decimal.h"
#include "devices/roles.h"
#include "scale/devices_document.h"
#include "scale/validate.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using scale::config::Connection;
using scale::config::DeviceConfig;
using scale::config::DevicesConfig;
using scale::config::DeviceType;

// Starts from the record migrated_device makes and overrides four fields; the rest keep its
// values, so a change there also reaches the demo devices.
DeviceConfig simulation(std::string name, DeviceType type) {
  DeviceConfig device = scale::config::migrated_device(std::nullopt, 9600);
  device.name = std::move(name);
  device.device_type = type;
  device.enabled = true;
  device.connection = Connection::simulator;
  return device;
}

// Dereferences the parse result unchecked, so pass only literals known to be valid decimals.
brv_weigh::decimal::Decimal decimal(std::string_view text) { return *brv_weigh::decimal::Decimal::parse(text); }

// The role a new device of that type takes when it is unset.
std::optional<std::string>& role_of(DevicesConfig& devices, DeviceType type) {
  // Returns a reference into `devices`, so assigning through it changes the document itself. Any
  // type other than the two scales lands on the ticket printer.
  switch (type) {
    case DeviceType::scale:
      return devices.primary_scale;
    case DeviceType::weigh_scale:
      return devices.prep_scale;
    default:
      return devices.ticket_printer;
  }
}

bool has_simulator(const DevicesConfig& devices, DeviceType type) {
  for (const DeviceConfig& device : devices.devices) {
    // The enabled flag is not looked at: a simulator that is switched off still counts and keeps a
    // second one from being added.
    if (device.device_type == type && device.connection == Connection::simulator) return true;
  }
  return false;
}

}  // namespace

std::vector<DeviceConfig> demo_devices() {
  DeviceConfig weighbridge = simulation("Simulation - Weighbridge", DeviceType::scale);
  weighbridge.simulator = scale::simulator::SimulatorConfig{.interval_ms = 100, .seed = 24301};

  DeviceConfig weigh_scale = simulation("Simulation - Weigh Scale", DeviceType::weigh_scale);
  // Matches the 0.001 given to the indicator below, which has three decimal places; change the two
  // together.
  weigh_scale.implied_decimals = 3;
  weigh_scale.simulator = scale::simulator::SimulatorConfig{
      .interval_ms = 100, .seed = 24301, .indicator = scale::simulator::Indicator{decimal("600"), decimal("0.001")}};

  DeviceConfig printer = simulation("Simulation - Printer", DeviceType::printer);
  printer.printer = scale::config::PrinterSettings{.paper = scale::config::Paper::mm80, .cutter = true, .target = "", .timeout_ms = 3000};

  return {std::move(weighbridge), std::move(weigh_scale), std::move(printer)};
}

util::Result<std::vector<std::string>> demo_hardware_add(const kernel::App& app, const ChangeRequest& request) {
  UTIL_ASSIGN_OR_RETURN(auto change, approve_change(app, request));

  std::vector<DeviceConfig> added;
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](DevicesConfig& devices) -> util::Status {
    for (DeviceConfig& device : demo_devices()) {
      // Skipping also leaves the role alone: a saved simulator whose role is unset does not get it
      // here.
      if (has_simulator(devices, device.device_type)) continue;
      std::optional<std::string>& role = role_of(devices, device.device_type);
      // The role must take the id before the next line moves the device away. A role already set
      // is kept.
      if (!role) role = device.id;
      added.push_back(std::move(device));
    }
    // Checks the new devices before any is appended. Roles may already be changed in the document
    // by now, but the failure returned here keeps it from being saved.
    for (const DeviceConfig& device : added) {
      auto problems = scale::config::validate_device(device);
      if (problems.empty()) continue;
      // Clearing ends the life of the record `device` refers to, so only `problems` may be used
      // after this.
      added.clear();
      return util::fail(scale::config::join_problems(problems));
    }
    // Copied, not moved, because `added` is still needed for the audit entries, names and starts
    // after the update.
    devices.devices.insert(devices.devices.end(), added.begin(), added.end());
    return util::ok();
  }));

  std::vector<std::string> names;
  for (const DeviceConfig& device : added) {
    // One entry per added device, all with the same actor, approver and reason.
    app.states().get<vehicle::Store>().audit({.action = "device.created",
                                              .actor = change.actor(),
                                              .approver_id = change.approver_id,
                                              .target = device.id,
                                              .reason = request.reason,
                                              .new_value = device_audit_value(device)});
    names.push_back("\"" + device.name + "\"");
    if (scale::config::is_scale(device.device_type)) serial::start_device(app, device);
  }
  // Runs after the new scales have started, and also when nothing was added.
  serial::follow_configured_scales(app);
  return names;
}

}  // namespace devices
