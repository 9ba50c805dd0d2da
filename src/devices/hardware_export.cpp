/*
 * Collects the chosen devices from the saved configuration, seals them with the console's key and
 * writes the envelope to the exports folder. The access check comes first and the audit entry
 * last, so a refusal or a failed step leaves no entry. Devices and console identity come from one
 * load of the settings, so they belong together.
 */
#include "devices/hardware_export.h"

#include <algorithm>

#include "core/data_folders.h"
#include "core/station_config.h"
#include "devices/export_file.h"
#include "operators/access.h"
#include "scale/config_json.h"
#include "signing/envelope.h"

namespace devices {

util::Result<std::string> device_export(const core::AppHandle& app, vehicle::Store& store, operators::Operators& ops,
                                        const core::ConsoleSigningKey& key, const std::vector<std::string>& ids,
                                        const util::Clock& clock) {
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(store, ops, operators::Need::settings));
  const core::StationConfig settings = core::StationConfig::load(app);
  const auto document = scale::config::DevicesConfig::from_value(settings.devices);

  nlohmann::json devices = nlohmann::json::array();
  // Looping over the saved devices rather than the ids keeps the saved order and makes a repeated
  // id harmless: {"b", "a", "b"} gives a and b once each.
  for (const auto& device : document.devices)
    if (ids.empty() || std::find(ids.begin(), ids.end(), device.id) != ids.end())
      devices.push_back(scale::config::to_value(device));
  // Counted before the array is moved into the payload, since its size is not reliable afterwards.
  const std::size_t count = devices.size();
  nlohmann::json payload = nlohmann::json::object();
  payload["devices"] = std::move(devices);

  UTIL_ASSIGN_OR_RETURN(auto envelope, signing::seal(key, signing::kDevices, core::console_identity(settings), std::move(payload), clock));
  auto path = write_export_file("Hardware", "json", envelope.serialize_pretty(), clock);
  if (!path) return util::fail(path.error());

  nlohmann::json recorded = nlohmann::json::object();
  recorded["devices"] = count;
  store.audit({.action = "export.devices", .actor = actor, .target = *path, .new_value = std::move(recorded)});
  return path;
}

}  // namespace devices
