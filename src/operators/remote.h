// File: operators/remote.h
//
// A person as the organization's server describes them (`Remote`), and `upsert_operator`, which
// keeps that description in the `operators` table with the server's PIN hash sealed for offline
// checks. Nobody is created on the console: every row comes from here.
//
// The PIN hash is sealed exactly as the server sent it, without being read: a hash that is not
// Argon2, or names a cost past the console's caps, is kept like any other, and the PIN check
// passes over it without computing anything (pin_check.h).
//
// Thread safety: upsert_operator runs with the lock of vehicle::Store held by the caller; it
// computes no Argon2 hash (sealing is cheap).
//
//   auto person = operators::read_remote(data);          // none: unreadable
//   auto written = operators::upsert_operator(ops, db, *person);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "operators/operators.h"
#include "util/result.h"

namespace operators {

struct Remote {
  std::string operator_id;
  std::string name;
  std::string role;      // "console_admin" makes a Console Admin; any other text an operator
  std::string pin_hash;  // Argon2 PHC text, as the server made it
  bool must_change = false;
  bool is_active = false;

  bool operator==(const Remote&) const = default;
};

// An object with the six keys (other keys ignored), or an array of exactly the six values in field
// order; each of the right JSON type (null is no string). None otherwise.
std::optional<Remote> read_remote(const nlohmann::json& value);

// An array of readable Remotes; none when `value` is no array or any element is unreadable.
std::optional<std::vector<Remote>> read_remote_list(const nlohmann::json& value);

// Whether the accepted answer `body` gives a member name twice inside its `data` object (`list`
// false) or inside any object of its `data` array (`list` true): such a Remote is unreadable, which
// `data` itself, read as a map, can no longer show.
bool remote_repeats_a_key(std::string_view body, bool list);

// Stores `person`: nothing is written when the row already says the same (same name, role text,
// active, must_change, and a sealed hash that opens to the same text); otherwise the whole row is
// written with the hash sealed under a fresh nonce, `updated_at` and `synced_at` now (and
// `source` "dravenley", `created_at` now for a new row), and a changed hash resets
// `failed_attempts` and `locked_until`. Answers whether the row was written. Fails with "The PIN
// could not be sealed." or the database's error text. REQUIRES: the store lock is held.
[[nodiscard]] util::Result<bool> upsert_operator(const Operators& operators, core::Connection& db,
                                                 const Remote& person);

}  // namespace operators
