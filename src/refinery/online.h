// File: refinery/online.h
//
// The refinery's calls that work only while the server answers: the incoming list (outputs teams
// sent to a warehouse or a vault), accepting or sending back one of them, and sending a lot's card
// for signing. Nothing is kept or queued: a call that fails is the operator's to repeat. Each call
// names the person signed in (X-Operator-Id) and makes its own HTTP client; ids in paths are
// checked and encoded one segment each.
//
// Thread safety: any thread; no lock is held.
//
//   auto list = refinery::incoming(app, actor.id);          // the server's list as it sent it
//   auto done = refinery::incoming_step(app, actor.id, "VAULT", "A/7", "accept", std::nullopt);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "util/result.h"

namespace refinery {

inline constexpr std::string_view kListNotLoaded = "The list could not be loaded.";
inline constexpr std::string_view kNotAStep = "That is not something to accept or send back.";
inline constexpr std::string_view kStepNotDone = "That did not go through.";
inline constexpr std::string_view kCardUnreachable =
    "Dravenley can't be reached. Send the card for signing once this console is connected.";

// GET the incoming list: a 2xx answer's `data` as it is (an empty list when the body is not a
// record with `data`); another status fails with the body's text `message` (even empty), else
// kListNotLoaded; no answer with the unreachable sentence; no device token with "Connect this
// console to Dravenley first.".
[[nodiscard]] util::Result<nlohmann::json> incoming(const core::AppHandle& app, std::string_view operator_id);

// POST an accept or a return of the output `output` held at `store`: `step` "accept" or "return"
// and `store` "WAREHOUSE" or "VAULT" exactly, and an output id that makes a segment, else kNotAStep
// (nothing sent). The body {"operator_id", "reason"} (reason null when none). A 2xx answer is done;
// another fails with the body's text `message` (even empty), else kStepNotDone; no answer with the
// unreachable sentence.
[[nodiscard]] util::Status incoming_step(const core::AppHandle& app, std::string_view operator_id,
                                         std::string_view store, std::string_view output, std::string_view step,
                                         const std::optional<std::string>& reason);

// POST {"label"} to the card's signing path by the station request rules: the accepted `data`
// (null when none), the refusal's sentence, or kCardUnreachable. A lot or card id that makes no
// segment fails with "Choose the lot first." or "Choose the card first." (nothing sent).
[[nodiscard]] util::Result<nlohmann::json> card_signing(const core::AppHandle& app, std::string_view operator_id,
                                                        std::string_view lot, std::string_view card,
                                                        std::string_view label);

}  // namespace refinery
