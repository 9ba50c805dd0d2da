// File: scale/seal.h
//
// A device's software seal: its configuration hash (the protected settings with the protocol
// profile they are read with) bound to the product version and the legal-metrology module
// checksum (scale/module.h). The seal is kept nowhere but in the audit log: the newest
// `seal.acknowledged` entry of a device decides whether its seal as it is today has been
// acknowledged. Any change of a protected setting, of the profile, of the software version or of
// the module shows the device as not verified until the seal is acknowledged again.
//
// Thread-safety: any thread. device_seal takes the vehicle::Store lock for its one query and
// releases it before returning; the caller must not hold it.
//
//   scale::DeviceSeal seal = scale::device_seal(store, device, profiles);
//   row["seal"] = seal.serialize();
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scale/config.h"
#include "scale/profile_registry.h"
#include "vehicle/store.h"

namespace scale {

// The audit action of a seal acknowledgement; its target is the device id and its new value
// {"app_version", "config_hash", "seal"}.
inline constexpr std::string_view kSealAcknowledged = "seal.acknowledged";

// The seal state of one device.
struct DeviceSeal {
  std::string config_hash;  // today's configuration hash, 64 lowercase hex digits
  std::string seal_hash;    // today's seal hash, 64 lowercase hex digits
  bool verified = false;    // the newest seal record acknowledges today's seal hash
  std::optional<std::string> verified_at;  // `at` of the newest seal record
  std::optional<std::string> verified_by;  // `actor_id` of the newest seal record

  // {config_hash, seal_hash, verified, verified_at, verified_by} in this order; absent as null.
  nlohmann::ordered_json serialize() const;
  bool operator==(const DeviceSeal&) const = default;
};

// The seal state of `device` today: its configuration hash over the shared profile registry, the
// seal hash with the product version and scale::module_checksum(), and the newest seal record.
// Never fails: a record that cannot be read counts as none.
DeviceSeal device_seal(vehicle::Store& store, const config::DeviceConfig& device,
                       const driver::ProfileRegistry& profiles);

// The seal state of the device `device_id` for the given hashes, judged by its newest seal record.
DeviceSeal seal_state(vehicle::Store& store, std::string_view device_id, std::string config_hash,
                      std::string seal_hash);

}  // namespace scale
