/*
 * Records a device's present seal in the audit log and answers the seal state that follows from
 * it. The seal is worked out twice from the same loaded device, once for the values to record and
 * once after the entry is written.
 */
#include "devices/seal_ack.h"

#include "core/product_config.h"
#include "core/station_config.h"
#include "operators/access.h"
#include "scale/config.h"

namespace devices {

util::Result<scale::DeviceSeal> acknowledge_seal(const core::AppHandle& app, vehicle::Store& store,
                                                 operators::Operators& ops, const scale::driver::ProfileRegistry& profiles,
                                                 std::string_view id,
                                                 std::string_view reason) {
  // Checked before the lookup, so a caller without the right gets the access sentence whether or
  // not the id exists.
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(store, ops, operators::Need::acknowledge));
  const auto document = scale::config::DevicesConfig::from_value(core::StationConfig::load(app).devices);
  const scale::config::DeviceConfig* device = document.device(id);
  if (device == nullptr) return util::fail(kHardwareEntryNotFound);

  const scale::DeviceSeal before = scale::device_seal(store, *device, profiles);
  nlohmann::json recorded = nlohmann::json::object();
  recorded["app_version"] = core::product_config().product_details.version;
  recorded["config_hash"] = before.config_hash;
  recorded["seal"] = before.seal_hash;
  store.audit({.action = std::string(scale::kSealAcknowledged),
               .actor = actor,
               .target = std::string(id),
               .reason = std::string(reason),
               .new_value = std::move(recorded)});
  // Worked out anew, because before was read without the new entry and would still show the old
  // state.
  return scale::device_seal(store, *device, profiles);
}

}  // namespace devices
