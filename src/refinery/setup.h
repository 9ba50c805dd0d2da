// File: refinery/setup.h
//
// The refinery setup: the lots this person may work on and the refinery's choices, fetched by the
// station's setup rule (station/setups.h: kRefinerySetup) and kept per person in the `cache` table
// ("refinery-setup:{operator_id}"), so the Refinery screen keeps working from the person's last
// copy while the server is away; the actions not yet accepted by the server come with it.
//
// Thread safety: any thread. The store lock is held only around the outbox read and the cache
// steps, never across the request.
//
//   auto setup = refinery::fetch_setup(app, store, session->operator_id);
//   if (setup) reply(setup->to_json());   // {"data", "offline", "saved_at", "ops"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "refinery/outbox.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace refinery {

struct RefinerySetup {
  nlohmann::json data;                  // the server's setup, or this person's cached copy
  bool offline = false;                 // true: the cached copy
  std::optional<std::string> saved_at;  // when `data` was fetched
  std::vector<RefineryOp> ops;          // the actions not yet accepted, oldest first, read before the request

  // {"data", "offline", "saved_at", "ops"}, in this order.
  nlohmann::ordered_json to_json() const;
};

// Without a device token fails with "Connect this console to Dravenley first." and reads nothing;
// otherwise reads the pending view of the outbox, then fetches the setup for `operator_id` (the
// person signed in, empty for nobody): fresh, or that person's cached copy. With neither, fails
// with the unreachable sentence when the server did not answer, else with the server's refusal.
[[nodiscard]] util::Result<RefinerySetup> fetch_setup(const core::AppHandle& app, vehicle::Store& store,
                                                      std::string_view operator_id,
                                                      const util::Clock& clock = util::system_clock());

}  // namespace refinery
