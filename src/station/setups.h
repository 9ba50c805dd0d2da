// File: station/setups.h
//
// The setup documents the server prepares for this console (Vehicle Entry, Weighbridge, the unit
// wall, the refinery) and the one rule every screen fetches them by: a fresh answer is stored in
// the `cache` table and answered; when no good answer comes, the stored copy is answered, marked
// `offline`, with the time it was stored.
//
// A fresh answer is any 2xx answer whose body is a JSON object with a `data` member: its value,
// whatever its type (null included), is the setup and its stored copy; `success` is not read. Any
// other outcome (no answer, another status, a body that is not such an object) answers the stored
// copy; with no copy kept it fails with the unreachable message, whatever the server said. The
// refinery's copy is each person's own.
//
// The cached setups belong to the organization they came from: pairing with another organization
// forgets them (keep_setups_for), so its screens never show the previous organization's lists.
//
// Thread safety: any thread. The store lock is held for one statement at a time, never across a
// request. One refresh runs at a time per SetupRefresh (a process-wide state).
//
//   auto answer = station::fetch_setup(app, store, station::kVehicleEntrySetup);
//   if (answer) reply(answer->to_json());   // {"data", "offline", "saved_at"}
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/connection.h"
#include "kernel/events.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace station {

inline constexpr std::string_view kConnectFirst = "Connect this console to Dravenley first.";
inline constexpr std::string_view kSetupRefreshedEvent = "setup-refreshed";

// Where one setup comes from and where its copy is kept.
struct SetupSource {
  std::string_view path;       // on the server address
  std::string_view cache_key;  // its row in `cache`
  // The request also names the signed-in person (X-Operator-Id), and the copy is that person's
  // own: its row is "{cache_key}:{operator_id}" (nothing after the colon for nobody).
  bool with_operator = false;
  // How many request timeouts (`server.request_timeout_seconds`) the request may take.
  int timeouts = 1;

  // The `cache` row of the copy for `operator_id`.
  std::string key_for(std::string_view operator_id) const;
};

inline constexpr SetupSource kVehicleEntrySetup{"/api/v1/native/vehicle-entry/setup", "vehicle-entry-setup"};
inline constexpr SetupSource kWeighbridgeSetup{"/api/v1/native/weighbridge/setup", "weighbridge-setup"};
inline constexpr SetupSource kUnitWallSetup{"/api/v1/native/unit-wall/setup", "unit-wall-setup", false, 2};
inline constexpr SetupSource kRefinerySetup{"/api/v1/native/refinery/setup", "refinery-setup", true, 2};
// In the order a refresh fetches them.
inline constexpr std::array<SetupSource, 4> kSetupSources{kVehicleEntrySetup, kWeighbridgeSetup, kUnitWallSetup,
                                                          kRefinerySetup};

// The `cache` row naming the organization the cached setups came from.
inline constexpr std::string_view kSetupsOrganizationKey = "setups-organization";

struct SetupAnswer {
  nlohmann::json data;   // the setup document
  bool offline = false;  // true: the stored copy, the server gave no fresh answer
  std::string saved_at;  // when that document was stored (UTC, whole seconds, "Z")

  // {"data", "offline", "saved_at"}, in this order.
  nlohmann::ordered_json to_json() const;
};

// The setup fetch and cache rule for `source`. Fails with kConnectFirst without a device token (the
// stored copy is not tried), and with the unreachable message when no fresh answer came and no
// copy is stored. A stored copy that is not JSON answers `data` null. `operator_id` is sent, and
// names the copy, when the source asks for it.
[[nodiscard]] util::Result<SetupAnswer> fetch_setup(const core::AppHandle& app, vehicle::Store& store,
                                                    const SetupSource& source, std::string_view operator_id = "",
                                                    const util::Clock& clock = util::system_clock());

// Keeps the cached setups only when `device` (the server's description of the console just
// paired) names the organization they came from; otherwise deletes them and remembers the new
// organization. A description naming no organization counts as another one. Call with the store
// lock held.
[[nodiscard]] util::Status keep_setups_for(core::Connection& db, const nlohmann::json& device);

// The one-refresh-at-a-time flag, registered once in the application's states.
class SetupRefresh {
 public:
  // Sets the flag; false when a refresh runs already (it is left set).
  bool try_begin() { return !busy_.exchange(true); }
  void end() { busy_.store(false); }
  bool busy() const { return busy_.load(); }

 private:
  std::atomic<bool> busy_{false};
};

// Re-fetches the four setups one after another and, when the vehicle-entry setup came fresh,
// emits `setup-refreshed` (payload null). Ends at once, fetching nothing, when `refresh` is busy;
// answers whether it ran. `operator_id` names the signed-in person for the refinery's request.
bool refresh_setups(const core::AppHandle& app, vehicle::Store& store, kernel::EventHub& events,
                    SetupRefresh& refresh, const std::function<std::string()>& operator_id,
                    const util::Clock& clock = util::system_clock());

}  // namespace station
