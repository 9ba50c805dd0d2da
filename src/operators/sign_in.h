// File: operators/sign_in.h
//
// Signing a person in by PIN. The server is asked first (POST /api/v1/native/operators/sign-in):
// it knows everyone's current PIN. Only when it cannot be reached at all does the console check
// the PIN against the hashes it keeps. A refusal by the server counts as a wrong PIN, so the
// console-wide wait slows guessing through the server too.
//
// The attempt is admitted, and the wait checked, before the server is asked, and stays open until
// its outcome is counted: sign-ins sent at the same moment cannot all reach the server while the
// count is still below the wait.
//
// Thread safety: any thread; no lock is held while the server is asked or a hash is computed.
// REQUIRES: the caller does not hold the store lock.
//
//   auto signed_in = operators::operator_sign_in(app, store, ops, "246810");
//   // {"session": {...}, "offline": false}, or the sentence to show
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "operators/operators.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace operators {

inline constexpr std::string_view kAnswerUnreadable = "Dravenley's answer could not be read.";
inline constexpr std::string_view kPersonNotFound = "That person was not found on this console.";

// {"session": the Session JSON, "offline": whether this console checked the PIN}, or one sentence:
// the wait, the server's refusal (counted as a wrong PIN and recorded as
// "operator.sign_in_refused"), kAnswerUnreadable, kPersonNotFound, upsert_operator's sentence or
// the local PIN check's.
[[nodiscard]] util::Result<nlohmann::ordered_json> operator_sign_in(const core::AppHandle& app, vehicle::Store& store,
                                                                    Operators& operators, std::string_view pin);

}  // namespace operators
