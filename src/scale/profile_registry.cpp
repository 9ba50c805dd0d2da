/*
 * Builds protocol profile registries and shares the current one through a slot. Each build starts
 * from an empty registry, adds the simulator's profile first and then the imported documents in
 * order, and hands the result out as read-only. Configuration hashes read their profile through a
 * lookup that holds its own reference, so a reload during the hash does not affect it.
 */
#include "scale/profile_registry.h"

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/profile_json.h"

namespace scale::driver {
namespace {

std::expected<std::shared_ptr<const Registry>, std::string> build_registry(const std::vector<std::string>& imported) {
  auto made = std::make_shared<Registry>();
  if (auto added = made->import_json(brv_weigh::protocol::builtin_simulator_profile_json()); !added) {
    return std::unexpected(added.error().text());
  }
  for (const std::string& document : imported) {
    if (auto added = made->import_json(document); !added) return std::unexpected(added.error().text());
  }
  return std::shared_ptr<const Registry>(std::move(made));
}

}  // namespace

std::shared_ptr<const Registry> builtin_registry() {
  auto built = build_registry({});
  // A failed build becomes an empty registry, so callers never get a null pointer.
  return built ? *std::move(built) : std::make_shared<const Registry>();
}

std::shared_ptr<const Registry> ProfileRegistry::current() const { return slot_.get_or_install(builtin_registry); }

util::Result<std::shared_ptr<const Registry>> build(const std::vector<std::string>& imported) {
  auto built = build_registry(imported);
  if (!built) return util::fail(std::move(built).error());
  return *std::move(built);
}

std::vector<std::string> ProfileRegistry::reload(const std::vector<std::string>& imported) {
  // Each trial rebuilds everything kept so far, so three accepted documents take four builds, the
  // last one for installing.
  return reload_into<Registry>(slot_, imported, build_registry);
}

std::optional<nlohmann::json> RegistryProfiles::profile_value(std::string_view id) const {
  if (!registry_) return std::nullopt;
  const std::shared_ptr<const brv_weigh::protocol::Pipeline> pipeline = registry_->get(id);
  if (!pipeline) return std::nullopt;
  auto value = pipeline->profile().serialize();
  // A profile that cannot be written, or is not written as an object, counts as no profile.
  if (!value || !value->is_object()) return std::nullopt;
  return *std::move(value);
}

}  // namespace scale::driver

namespace scale::config {

std::string device_config_hash(const DeviceConfig& device, const driver::ProfileRegistry& profiles) {
  return device_config_hash(device, driver::RegistryProfiles(profiles.current()));
}

}  // namespace scale::config
