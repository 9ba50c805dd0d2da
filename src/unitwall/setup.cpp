/*
 * Gathers the console's settings, its unsynced actions and the server's answer into one value,
 * which is then written as ordered JSON for the screen.
 */
#include "unitwall/setup.h"

#include <utility>

#include "core/station_config.h"
#include "station/setups.h"

namespace unitwall {

nlohmann::ordered_json UnitWallSetup::to_json() const {
  nlohmann::ordered_json out;
  out["data"] = data;
  out["offline"] = offline;
  // An absent time is written as null, so the key is there in each answer; `station` below follows
  // the same rule.
  out["saved_at"] = saved_at ? nlohmann::ordered_json(*saved_at) : nlohmann::ordered_json(nullptr);
  out["ops"] = unitwall::to_json(ops);
  out["station"] = station ? nlohmann::ordered_json(*station) : nlohmann::ordered_json(nullptr);
  return out;
}

util::Result<UnitWallSetup> fetch_setup(const core::AppHandle& app, vehicle::Store& store, const util::Clock& clock) {
  const core::StationConfig settings = core::StationConfig::load(app);
  if (!settings.auth_code) return util::fail(std::string(station::kConnectFirst));
  UnitWallSetup setup;
  setup.station = settings.station_stage;
  // Read before the fetch: an action accepted while the request runs still shows here, whereas the
  // other order could leave it out of both lists.
  setup.ops = store.with_connection([](core::Connection& db) { return list_ops(db, true); });
  UTIL_ASSIGN_OR_RETURN(auto answer, station::fetch_setup(app, store, station::kUnitWallSetup, "", clock));
  setup.data = std::move(answer.data);
  setup.offline = answer.offline;
  setup.saved_at = std::move(answer.saved_at);
  return setup;
}

}  // namespace unitwall
