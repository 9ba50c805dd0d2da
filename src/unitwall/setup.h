// File: unitwall/setup.h
//
// The unit-wall setup: the server's lots, stages and units for the Material Preparation screen,
// fetched and cached by the station's shared setup rule (station/setups.h), with this console's
// actions that are not uploaded yet (the pending view of the outbox) and its station stage laid
// beside it, so the screen works the same with or without the server.
//
// Thread safety: any thread. The store lock is held only around the outbox read and the cache
// steps, never across the request.
//
//   auto setup = unitwall::fetch_setup(app, store);
//   if (setup) reply(setup->to_json());   // {"data", "offline", "saved_at", "ops", "station"}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "unitwall/outbox.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace unitwall {

struct UnitWallSetup {
  nlohmann::json data;                  // the server's setup, or the cached copy
  bool offline = false;                 // true: the cached copy
  std::optional<std::string> saved_at;  // when `data` was fetched
  std::vector<UnitWallOp> ops;          // the actions not yet accepted by the server, oldest first
  std::optional<std::string> station;   // the console's station stage

  // {"data", "offline", "saved_at", "ops", "station"}, in this order.
  nlohmann::ordered_json to_json() const;
};

// Without a device token fails with "Connect this console to Dravenley first." and reads nothing;
// otherwise reads the pending actions, then fetches the setup (fresh, or the cached copy offline),
// failing with the unreachable sentence when the server gives no good answer and nothing is cached.
[[nodiscard]] util::Result<UnitWallSetup> fetch_setup(const core::AppHandle& app, vehicle::Store& store,
                                                      const util::Clock& clock = util::system_clock());

}  // namespace unitwall
