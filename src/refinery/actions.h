// File: refinery/actions.h
//
// Saving one refinery action in the outbox (`refinery_ops`): a new lot, a batch (run) started, a
// stage started, completed or given its outputs, a sample sent to the lab, an output sent on. The
// action's server path is built here from its ids, each id one percent-encoded segment; the weights
// locked on the bench scale (`Weighed`) are written into the payload in the unit asked for, their
// locks are used up, and the row is inserted `pending` with the locks it used, so a refused action
// can give them back (refinery/outbox.h: drop_action).
//
// A save either stores its row or leaves every lock of the action issued: a lock taken before a
// later take or the insert failed is given back.
//
// Thread safety: any thread. save_action asks the Reader (its own lock) and takes the store lock
// only around the insert, never both at once.
//
//   auto ref = refinery::save_action(store, reader, operator_id, "complete", "L 1", "7", "S-3",
//                                    payload, weighed);   // the new client_ref
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial/locked_weight.h"
#include "serial/reader.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace refinery {

inline constexpr std::string_view kUnknownAction = "That action is not known.";
inline constexpr std::string_view kSignInOnConsole = "Sign in on this console first.";
inline constexpr std::string_view kNotSaved = "That could not be saved on this PC.";
// A payload that is neither a record nor null cannot carry the action's client_ref and person.
inline constexpr std::string_view kPayloadNotRecord = "The action's details could not be read. Try it again.";

// The server paths of the actions live under this prefix.
inline constexpr std::string_view kRefineryApi = "/api/v1/native/refinery/";

// One weight locked on the bench scale, handed back with an action.
struct Weighed {
  std::string path;  // where in the payload: member names and list positions joined by "."
  std::string unit;  // the unit the value is written in, any ASCII case
  serial::LockedWeight lock;
};

// From {"path", "unit", "lock"} (all required) or [path, unit, lock]; a short cause otherwise.
[[nodiscard]] util::Result<Weighed> weighed_from_json(const nlohmann::json& value);

// `text` cut at every `separator`: n separators give n + 1 pieces, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// `id` as one path segment (util::encode_path_segment); none when that is empty, "." or "..",
// which would name no id, the folder itself or its parent.
std::optional<std::string> id_segment(std::string_view id);

// "Choose the {name} first."
std::string choose_first(std::string_view name);

// The server path of an action of `kind` with its ids encoded one segment each; for `reroute` the
// output's id comes in `stage`. Refuses kUnknownAction for another kind, and "Choose the {name}
// first." for an id the path needs that is empty once encoded, or is "." or "..": the kind's own
// ids first ("lot"; "batch"; "batch" then "output"; "stage"), then the other ids its path holds in
// path order, so no stored path ever holds an empty or a dot segment.
[[nodiscard]] util::Result<std::string> action_path(std::string_view kind, std::string_view lot,
                                                    const std::optional<std::string>& run,
                                                    const std::optional<std::string>& stage);

// The factor from kilograms to `unit` (kg 1, g 1000, mg 1,000,000, t mt ton tonne 0.001; any
// ASCII case); none for any other unit, the empty text included: an unknown unit is never taken
// for kilograms.
std::optional<double> unit_factor(std::string_view unit);

// `kg` written in `unit`: round(kg x factor x 1,000,000) / 1,000,000 (six decimals, halves away
// from zero); "The console can't weigh in {unit}." for an unknown unit. Not finite gives null.
[[nodiscard]] util::Result<nlohmann::json> weight_in(double kg, std::string_view unit);

// Writes `value` at `path` in `payload`: segments split at "."; a segment of digits (one leading
// "+" allowed) that fits 64 bits is a list index, any other segment (the empty one too) a member
// name. Missing members on the way are added as empty records; a list is never extended. Fails
// with "{path} doesn't point into a list.", "{path} points past the end of the list." or
// "{path} doesn't point into a record." (`payload` may be changed on the way).
[[nodiscard]] util::Status put_weight(nlohmann::json& payload, std::string_view path, const nlohmann::json& value);

// Saves one action and answers its new client_ref (a version 7 UUID). `operator_id` is the person
// signed in now (none: nobody). In order: the kind, the sign-in, the path, each weight's lock
// check, unit and placement, the payload's shape, the takes, the insert; the first failure is the
// answer. Starts nothing: the caller kicks the upload run after a success.
// REQUIRES: neither the store lock nor the Reader's lock is held.
[[nodiscard]] util::Result<std::string> save_action(vehicle::Store& store, serial::Reader& reader,
                                                    const std::optional<std::string>& operator_id,
                                                    std::string_view kind, std::string_view lot,
                                                    const std::optional<std::string>& run,
                                                    const std::optional<std::string>& stage, nlohmann::json payload,
                                                    const std::vector<Weighed>& weighed,
                                                    const util::Clock& clock = util::system_clock());

}  // namespace refinery
