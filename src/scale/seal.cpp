/*
 * Judges whether a device's present seal has been acknowledged by comparing a freshly computed
 * hash with the one in its newest audit record. device_seal computes the configuration hash,
 * derives the seal hash from it and passes both to seal_state, which does the lookup and the
 * comparison. A failed query and a missing record both leave the seal unverified.
 */
#include "scale/seal.h"

#include "audit/entry.h"
#include "core/product_config.h"
#include "scale/config_hash.h"
#include "scale/module.h"
#include "scale/profile_registry.h"

namespace scale {
namespace {

// The newest seal record of `device_id`, or none (also when it cannot be read).
std::optional<audit::AuditEntry> newest_seal_record(vehicle::Store& store, std::string_view device_id) {
  return store.with_connection([&](core::Connection& db) -> std::optional<audit::AuditEntry> {
    auto query = db.prepare(
        "SELECT seq, id, at, actor_id, actor_role, approver_id, action, target, old_value, new_value, reason, "
        "app_version, prev_hash, hash, synced_at FROM audit_log WHERE action = ?1 AND target = ?2 "
        "ORDER BY seq DESC LIMIT 1",
        kSealAcknowledged, device_id);
    if (!query) return std::nullopt;
    auto row = query->step();
    // The first test catches a failed step, the second a query that ended without a row.
    if (!row || !*row) return std::nullopt;
    auto entry = audit::entry_from_row(*query);
    if (!entry) return std::nullopt;
    return *std::move(entry);
  });
}

}  // namespace

nlohmann::ordered_json DeviceSeal::serialize() const {
  nlohmann::ordered_json out;
  out["config_hash"] = config_hash;
  out["seal_hash"] = seal_hash;
  out["verified"] = verified;
  out["verified_at"] = verified_at ? nlohmann::ordered_json(*verified_at) : nlohmann::ordered_json(nullptr);
  out["verified_by"] = verified_by ? nlohmann::ordered_json(*verified_by) : nlohmann::ordered_json(nullptr);
  return out;
}

DeviceSeal seal_state(vehicle::Store& store, std::string_view device_id, std::string config_hash,
                      std::string seal_hash) {
  DeviceSeal seal{.config_hash = std::move(config_hash), .seal_hash = std::move(seal_hash)};
  const auto record = newest_seal_record(store, device_id);
  if (!record) return seal;
  const auto& value = record->new_value;
  if (value && value->is_object()) {
    const auto found = value->find("seal");
    // The type is tested before get_ref, which throws on a value that is not a string. A missing
    // or non-string "seal" leaves verified false.
    seal.verified = found != value->end() && found->is_string() && found->get_ref<const std::string&>() == seal.seal_hash;
  }
  // Filled in even when the hashes differ, so an outdated seal still shows who last acknowledged
  // it and when.
  seal.verified_at = record->at;
  seal.verified_by = record->actor_id;
  return seal;
}

DeviceSeal device_seal(vehicle::Store& store, const config::DeviceConfig& device,
                       const driver::ProfileRegistry& profiles) {
  std::string config_hash = config::device_config_hash(device, profiles);
  std::string seal_hash =
      config::seal_hash(config_hash, core::product_config().product_details.version, module_checksum());
  // config_hash may be moved only now, after the seal hash has been derived from it.
  return seal_state(store, device.id, std::move(config_hash), std::move(seal_hash));
}

}  // namespace scale
