// File: operators/sync.h
//
// People and console rules from the organization's server. `sync_operators` takes the list of
// people (GET /api/v1/native/operators), stores each with upsert_operator, deactivates whoever the
// server no longer lists, signs out a signed-in person who is gone or inactive, and then takes the
// console rules (GET /api/v1/native/console-rules). It runs after every heartbeat, after pairing
// and for `operator_refresh`.
//
// Direction: operators depends on station (the server link), never the reverse; `ask_server` is
// how this module's requests carry the signed-in person's id.
//
// Thread safety: any thread; no lock is held while the server is asked. The store lock is held for
// the whole people step and, separately, for the rules step; two syncs at once are serialised by
// it step by step. REQUIRES: the caller does not hold the store lock.
//
//   auto changed = operators::sync_operators(app, store, ops, events);   // count, or the sentence
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "lib/events.h"
#include "operators/operators.h"
#include "station/request.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace operators {

inline constexpr std::string_view kOperatorsChangedEvent = "operators-changed";
inline constexpr std::string_view kServerUnreachable = "Dravenley can't be reached.";
inline constexpr std::string_view kPeopleUnreadable = "Dravenley sent a list of people the console can't read.";

// station_request with `X-Operator-Id` the id Operators::current answers (empty for nobody); the
// accepted answer's body comes beside its data.
[[nodiscard]] station::StationResult<station::Received> ask_server(const core::AppHandle& app, const Operators& operators,
                                                                std::string_view method, std::string_view path,
                                                                const std::optional<nlohmann::json>& body = std::nullopt);

// Answers how many people were written or deactivated, or: "Dravenley can't be reached.", the
// server's refusal as it stands, "Dravenley sent a list of people the console can't read.", or the
// sentence of the first person that could not be stored (those before stay; nothing else follows).
// Emits `operators-changed` (payload null) after a change of people or of rules.
[[nodiscard]] util::Result<std::uint64_t> sync_operators(const core::AppHandle& app, vehicle::Store& store,
                                                         Operators& operators, lib::EventHub& events);

}  // namespace operators
