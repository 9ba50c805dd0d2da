/*
 * Resolves printer ids against the station's devices; the overloads taking an AppHandle load the
 * saved document and hand it to those that do the checking.
 */
#include "printer/lookup.h"

#include <string>

#include "core/station_config.h"

namespace printer {

using scale::config::DeviceConfig;
using scale::config::DevicesConfig;
using scale::config::DeviceType;

DevicesConfig saved_devices(const core::AppHandle& app) {
  return DevicesConfig::from_value(core::StationConfig::load(app).devices);
}

util::Result<DeviceConfig> find_printer(const DevicesConfig& devices, std::string_view id) {
  const DeviceConfig* device = devices.device(id);
  if (device == nullptr) return util::fail(std::string(kEntryNotFound));
  if (device->device_type != DeviceType::printer) return util::fail(std::string(kNotAPrinter));
  // Returned by value, since the AppHandle overload passes a temporary document that is gone once
  // it returns.
  return *device;
}

util::Result<DeviceConfig> find_printer(const core::AppHandle& app, std::string_view id) {
  return find_printer(saved_devices(app), id);
}

std::optional<DeviceConfig> chosen_ticket_printer(const DevicesConfig& devices) {
  if (!devices.ticket_printer) return std::nullopt;
  auto found = find_printer(devices, *devices.ticket_printer);
  // The reason is dropped: a missing entry and one of another type both count as no choice.
  if (!found) return std::nullopt;
  return *std::move(found);
}

std::optional<DeviceConfig> chosen_ticket_printer(const core::AppHandle& app) {
  return chosen_ticket_printer(saved_devices(app));
}

}  // namespace printer
