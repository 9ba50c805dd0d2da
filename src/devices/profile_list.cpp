/*
 * Builds the rows of the profile list from three sources: the ids in the table, the profiles in
 * the registry and the saved devices. profile_list joins them by id, profile_row copies one
 * registered profile into plain values, and to_json writes those values for the screen. A row thus
 * describes the registered profile, while the table only decides which ids are looked up.
 */
#include "devices/profile_list.h"

#include "brv_weigh/protocol/profile_json.h"
#include "core/station_config.h"
#include "json/write.h"
#include "scale/config.h"
#include "scale/profile_registry.h"

namespace devices {

nlohmann::ordered_json ProfileSummary::to_json() const {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the keys in the answer.
  nlohmann::ordered_json out;
  out["id"] = id;
  out["version"] = version;
  out["name"] = name;
  out["description"] = description;
  out["source"] = source;
  out["status"] = status;
  if (serial) {
    nlohmann::ordered_json line;
    line["baud_rate"] = serial->baud_rate;
    line["data_bits"] = serial->data_bits;
    line["parity"] = serial->parity;
    line["stop_bits"] = serial->stop_bits;
    out["serial"] = std::move(line);
  } else {
    out["serial"] = nullptr;
  }
  out["mode"] = mode;
  out["in_use"] = in_use;
  return out;
}

ProfileSummary profile_row(const brv_weigh::protocol::Profile& profile, bool in_use) {
  ProfileSummary row;
  row.id = profile.id;
  row.version = profile.version;
  row.name = profile.name;
  row.description = profile.description.value_or("");
  row.status = brv_weigh::protocol::serialize(profile.status).get<std::string>();
  if (profile.serial) {
    row.serial = ProfileSerial{.baud_rate = profile.serial->baud_rate,
                               .data_bits = profile.serial->data_bits,
                               .parity = brv_weigh::protocol::serialize(profile.serial->parity).get<std::string>(),
                               .stop_bits = profile.serial->stop_bits};
  }
  // The kind is taken only from an object that holds it as a string; any other shape leaves mode
  // as "". Testing is_string first matters because get<std::string> throws on another type.
  const nlohmann::json mode = profile.mode.serialize();
  if (mode.is_object()) {
    if (auto kind = mode.find("kind"); kind != mode.end() && kind->is_string()) row.mode = kind->get<std::string>();
  }
  row.in_use = in_use;
  return row;
}

std::vector<ProfileSummary> profile_list(const core::AppHandle& app, vehicle::Store& store,
                                         const scale::driver::ProfileRegistry& profiles) {
  std::vector<std::string> ids;
  {
    auto locked = store.lock();
    for (auto& stored : scale::weigh_profiles::imported(locked.connection())) ids.push_back(std::move(stored.id));
  }
  const auto devices = scale::config::DevicesConfig::from_value(core::StationConfig::load(app).devices);
  // Fetched once, so all rows of one answer are looked up in the same registry object.
  const auto registry = profiles.current();

  std::vector<ProfileSummary> rows;
  for (const std::string& id : ids) {
    const auto pipeline = registry->get(id);
    if (!pipeline) continue;
    bool in_use = false;
    // One match is enough and later devices cannot undo it: for id b and devices that name a, b,
    // a, the flag goes false, true, true.
    for (const auto& device : devices.devices) in_use = in_use || device.weigh_profile == id;
    rows.push_back(profile_row(pipeline->profile(), in_use));
  }
  return rows;
}

// An id that is not stored leaves out nothing, which is the case of a first import; if the only
// stored profile has this id, the result is empty.
std::vector<std::string> other_profile_bodies(const std::vector<scale::weigh_profiles::StoredProfile>& stored,
                                              std::string_view id) {
  std::vector<std::string> bodies;
  for (const auto& profile : stored) {
    if (profile.id != id) bodies.push_back(profile.body);
  }
  return bodies;
}

std::string checks_failed(std::string_view text) {
  return "The profile failed brv-weigh's checks: " + std::string(text);
}

// nlohmann::json sorts object members by key, so the member order of an imported file is lost once
// its document is confirmed.
std::string profile_text(const nlohmann::json& document) { return json::pretty(document, 2); }

}  // namespace devices
