/*
 * Starts and stops device threads through the serial reader, and answers the raw monitor, settings
 * issues and ports as JSON arrays. Connecting goes by the saved devices document, while
 * disconnecting and the monitor go by the id alone. The list functions give an empty array when
 * there is nothing to tell.
 */
#include "devices/connect.h"

#include "printer/lookup.h"
#include "scale/discovery.h"
#include "scale/settings.h"
#include "serial/reader.h"

namespace devices {

using scale::config::DeviceConfig;
using scale::config::DeviceType;

util::Status device_connect(const kernel::App& app, const std::string& id) {
  auto actor = operators::require_operator(app.states(), operators::Need::any_person);
  if (!actor) return util::fail(actor.error());
  // `device` below points into this document, so it has to stay alive until start_device has been
  // called.
  const auto devices = printer::saved_devices(app);
  const DeviceConfig* device = devices.device(id);
  if (device == nullptr) return util::fail(std::string(printer::kEntryNotFound));
  // Tested after the lookup, so an unknown id gets the not-found sentence and only a saved printer
  // gets this one.
  if (device->device_type == DeviceType::printer) return util::fail(std::string(kPrinterNotConnected));
  serial::start_device(app, *device);
  return util::ok();
}

util::Status device_disconnect(const kernel::App& app, const std::string& id) {
  auto actor = operators::require_operator(app.states(), operators::Need::any_person);
  if (!actor) return util::fail(actor.error());
  // The id is not looked up in the saved devices, so a running device can be stopped even when its
  // entry is no longer there.
  app.states().get<serial::Reader>().stop(id);
  return util::ok();
}

nlohmann::ordered_json device_monitor(const kernel::App& app, const std::string& id, std::uint64_t since) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& entry : app.states().get<serial::Reader>().monitor(id, since)) {
    entries.push_back(scale::runner::to_json(entry));
  }
  return entries;
}

void device_monitor_clear(const kernel::App& app, const std::string& id) {
  app.states().get<serial::Reader>().clear_monitor(id);
}

// An issue is data here, not a failure: each becomes one {field, message} object, in the order
// validate gives them.
nlohmann::ordered_json validate_serial(const scale::config::SerialConfig& serial) {
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (const auto& issue : scale::settings::validate(serial)) {
    nlohmann::ordered_json item;
    item["field"] = issue.field;
    item["message"] = issue.message;
    issues.push_back(std::move(item));
  }
  return issues;
}

nlohmann::ordered_json ports_list(const kernel::App& app) {
  const auto devices = printer::saved_devices(app);
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
  // Typed-in ports come from the saved document, so they are read afresh on every call and a newly
  // saved one is offered next time.
  for (const auto& port : scale::discovery::list_ports(devices.manual_ports)) {
    ports.push_back(scale::discovery::to_json(port));
  }
  return ports;
}

}  // namespace devices
