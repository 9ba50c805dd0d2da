// File: operators/pin_check.h
//
// The one PIN check of the console: the local sign-in, Console Admin approvals and the PIN rule of
// weight locks all use find_by_pin. A PIN is six ASCII digits; it is checked against the sealed
// Argon2 hash of every active person (no early stop) and must match exactly one of them. Wrong PINs
// are counted for the whole console: after `max_attempts` of them in a row every further one makes
// the console refuse PINs for a doubling number of seconds, up to `lockout_minutes`.
//
// Thread safety: every call that takes a connection runs with the lock of vehicle::Store held by
// the caller (lock order: store, then the lock-out lock inside Operators). find_by_pin takes the
// store itself and takes its lock only around database work: the Argon2 hashes are computed with
// no lock held, so a PIN check never stalls the rest of the console.
//
//   auto person = operators::find_by_pin(ops, store, pin);
//   if (!person) return util::fail(person.error());   // one of the four sentences below
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/connection.h"
#include "operators/operators.h"
#include "operators/people.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace operators {

inline constexpr std::string_view kPinNotRight = "That PIN is not right.";
inline constexpr std::string_view kPinShared =
    "This PIN belongs to more than one person. Ask your org admin to reset your PIN.";

// The person's PHC text from `operators.pin_sealed`; none when there is no such row, the column is
// not a BLOB, the statement fails, or the sealed value does not open (short, altered, sealed under
// another key, not UTF-8).
std::optional<std::string> open_pin_hash(const Operators& operators, core::Connection& db, std::string_view id);

// Counts one wrong PIN with the console rules' `max_attempts` and `lockout_minutes`, records
// "operator.pin_failed" with {"attempt", "wait_seconds"}, and answers "That PIN is not right." or
// "That PIN is not right. Wait {} seconds before trying again.".
std::string count_wrong_pin(Operators& operators, core::Connection& db);

// Admits one PIN attempt under the console rules' `max_attempts` (Operators::begin_pin_attempt):
// refused with the wait sentence while a wait runs. Takes the store lock briefly.
// REQUIRES: the caller does not hold the store lock.
[[nodiscard]] util::Result<PinAttempt> begin_pin_attempt(Operators& operators, vehicle::Store& store);

// The one active person whose PIN `pin` is. Fails with the wait sentence while a wait runs (nothing
// counted), with the "more than one person" sentence when it matches several active people
// (nothing counted or cleared), or with count_wrong_pin's sentence for a PIN that matches nobody or
// is not six digits (no hash is opened then). A match clears the lock-out.
//
// Three steps: under the store lock the active people's sealed hashes are opened and read; with no
// lock the PIN is hashed for each of them; under the lock again the outcome is recorded. A person
// who was deactivated or given a new PIN hash in between does not match.
// REQUIRES: the caller does not hold the store lock.
[[nodiscard]] util::Result<OperatorRow> find_by_pin(Operators& operators, vehicle::Store& store, std::string_view pin);
// The same for an attempt the caller has already admitted (begin_pin_attempt), which stays open
// until the caller lets it go.
[[nodiscard]] util::Result<OperatorRow> find_by_pin(Operators& operators, vehicle::Store& store, std::string_view pin,
                                                    const PinAttempt& admitted);

// Tests only: `hook` runs inside find_by_pin between reading the hashes and computing them, with
// no lock held; an empty hook removes it. Not for concurrent use with PIN checks in flight.
void set_while_hashing_hook_for_test(std::function<void()> hook);

// True for exactly six ASCII digits.
bool is_pin_form(std::string_view pin);

}  // namespace operators
