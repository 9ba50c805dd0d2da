/*
 * Gathers the Refinery screen's data into one value, joining the outbox's unaccepted actions with
 * the setup that `station::fetch_setup` supplies.
 */
#include "refinery/setup.h"

#include <utility>

#include "core/station_config.h"
#include "station/setups.h"

namespace refinery {

nlohmann::ordered_json RefinerySetup::to_json() const {
  nlohmann::ordered_json out;
  out["data"] = data;
  out["offline"] = offline;
  out["saved_at"] = saved_at ? nlohmann::ordered_json(*saved_at) : nlohmann::ordered_json(nullptr);
  // The qualifier is needed: inside this member, a plain `to_json` would find only the member
  // itself, which takes no argument.
  out["ops"] = refinery::to_json(ops);
  return out;
}

util::Result<RefinerySetup> fetch_setup(const core::AppHandle& app, vehicle::Store& store, std::string_view operator_id,
                                        const util::Clock& clock) {
  if (!core::StationConfig::load(app).auth_code) return util::fail(std::string(station::kConnectFirst));
  RefinerySetup setup;
  setup.ops = store.with_connection([](core::Connection& db) { return list_ops(db, true); });
  // A failure returns here, so the actions already read are discarded and the caller never gets a
  // half-filled setup.
  UTIL_ASSIGN_OR_RETURN(auto answer, station::fetch_setup(app, store, station::kRefinerySetup, operator_id, clock));
  setup.data = std::move(answer.data);
  setup.offline = answer.offline;
  setup.saved_at = std::move(answer.saved_at);
  return setup;
}

}  // namespace refinery
