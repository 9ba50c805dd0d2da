// File: scale/profile_registry.h
//
// The console's one shared protocol profile registry, an application state registered at start:
// the built-in simulator's profile and the profiles imported on this console (their documents live
// in the table `weigh_profiles`, scale/weigh_profiles.h). Every device runtime is made over the
// registry current when the device starts; a registry once taken is read-only and stays as it was
// when a reload installs another.
//
// Thread-safety: every member may be called from any thread; the slot is under a read-write lock
// (scale/registry_slot.h).
//
//   auto& profiles = states.get<scale::driver::ProfileRegistry>();
//   std::vector<std::string> refused = profiles.reload(bodies);   // start-up, after changes
//   for (const auto& text : refused) log("An imported protocol profile was left out: " + text);
//   std::shared_ptr<const Registry> registry = profiles.current();
//   std::string hash = scale::config::device_config_hash(device, profiles);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/protocol/registry.h"
#include "scale/config.h"
#include "scale/config_hash.h"
#include "scale/registry_slot.h"
#include "util/result.h"

namespace scale::driver {

using brv_weigh::protocol::Registry;
using config::SIMULATOR_PROFILE;

// The simulator-only registry (an empty one if even that cannot be built): what a device started
// without a registry reads with.
std::shared_ptr<const Registry> builtin_registry();

// A new registry holding the simulator's profile and each document in order, or the library's
// error text of the first document refused (nothing of the build is kept then).
[[nodiscard]] util::Result<std::shared_ptr<const Registry>> build(const std::vector<std::string>& imported);

class ProfileRegistry {
 public:
  // The registry current now; until the first reload, the simulator-only registry.
  std::shared_ptr<const Registry> current() const;

  // Installs the simulator's profile and every document the library accepts when each is tried in
  // turn on top of those already kept; gives one refusal text per document left out, in input
  // order (empty when all were accepted).
  std::vector<std::string> reload(const std::vector<std::string>& imported);

 private:
  mutable RegistrySlot<Registry> slot_;
};

// The profiles of one registry, for the configuration hash: the registered profile of an id
// (highest version) written by the library's profile writer. Holds its own reference.
class RegistryProfiles final : public config::ProfileLookup {
 public:
  explicit RegistryProfiles(std::shared_ptr<const Registry> registry) : registry_(std::move(registry)) {}
  std::optional<nlohmann::json> profile_value(std::string_view id) const override;

 private:
  std::shared_ptr<const Registry> registry_;
};

}  // namespace scale::driver

namespace scale::config {

// The configuration hash of a saved device with the profile it is read with, taken from the
// registry current in `profiles`. Never fails.
std::string device_config_hash(const DeviceConfig& device, const driver::ProfileRegistry& profiles);

}  // namespace scale::config
