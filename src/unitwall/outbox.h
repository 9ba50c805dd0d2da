// File: unitwall/outbox.h
//
// The unit-wall outbox: every action of the Material Preparation screen (a new lot, its vehicles,
// a weighed unit, a quality decision, a run, the end of unloading, a seal opening) is stored in
// `unit_wall_ops` as `pending` until the upload run sends it. save_action checks an action, writes
// the kept bench-scale weights into a unit or each output of a run (unitwall/prep_weights.h), stamps
// it with a new `client_ref` and the signed-in person and inserts the row; the kept weights it used
// are removed in the same database transaction, so a weighing is used by exactly one saved action.
//
// Thread safety: any thread. save_action holds the PrepWeights mutex for the whole save (one kept
// weighing cannot be used by two saves at once) and takes the store lock inside it. list_ops and
// drop_action REQUIRE the caller holds the store lock.
//
//   auto ref = unitwall::save_action(store, prep, "unit", "LOT-7", payload, actor.id);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "unitwall/prep_weights.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace unitwall {

inline constexpr std::string_view kUnknownAction = "That action is not known.";
inline constexpr std::string_view kChooseLot = "Choose the lot first.";
inline constexpr std::string_view kWeighOnScale = "Weigh it on the scale: every weight is locked from the scale.";
inline constexpr std::string_view kNotSaved = "That could not be saved on this PC.";
inline constexpr std::string_view kPayloadNotObject = "The action's details could not be read. Try it again.";
// The most rows a list gives.
inline constexpr int kListLimit = 500;

// One outbox row as the screens, the upload run and the export see it.
struct UnitWallOp {
  std::string client_ref;
  std::string kind;
  std::string lot;
  nlohmann::json payload;  // the stored text parsed; null when it does not parse
  std::string state;       // pending, synced or failed
  std::optional<std::string> message;
  std::string created_at;
};

// {"client_ref", "kind", "lot", "payload", "state", "message", "created_at"}, in this order, the
// payload embedded as JSON.
nlohmann::ordered_json to_json(const UnitWallOp& op);
nlohmann::ordered_json to_json(const std::vector<UnitWallOp>& ops);

// `pending` true: the rows not synced, oldest first; false: every row, newest first. At most 500;
// never fails (trouble gives a shorter or empty list). REQUIRES: the store lock is held.
std::vector<UnitWallOp> list_ops(core::Connection& db, bool pending);

// Writes the entry of the item's `weighed_id` into `item`: its gross and tare, and the next scale
// deduction weight as `kg` into each element of `deductions` whose `source` is "scale". Answers the
// weighed id, or kWeighOnScale when the item names no kept weighing or the scale deductions do not
// match the kept ones one for one. Leaves the map unchanged.
[[nodiscard]] util::Result<std::string> take_weights(const KeptMap& kept, nlohmann::json& item);

// Saves one action and answers its new `client_ref`. `operator_id` is the signed-in person the
// command checked. Refuses with kUnknownAction, kChooseLot, kPayloadNotObject (a payload that is
// not a JSON object), kWeighOnScale or kNotSaved; nothing is stored and every kept weighing stays
// kept on a refusal. REQUIRES: neither the store lock nor the PrepWeights mutex is held.
[[nodiscard]] util::Result<std::string> save_action(vehicle::Store& store, PrepWeights& prep, std::string_view kind,
                                                    std::string_view lot, const nlohmann::json& payload,
                                                    const std::optional<std::string>& operator_id,
                                                    const util::Clock& clock = util::system_clock());

// Deletes the row of `client_ref` when it failed to upload; answers whether a row was deleted.
// REQUIRES: the store lock is held.
bool drop_action(core::Connection& db, std::string_view client_ref);

}  // namespace unitwall
