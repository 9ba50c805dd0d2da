// File: scale/weigh_profiles.h
//
// The imported protocol profile documents, kept in the console database's table `weigh_profiles`
// (one document per profile id, with when and by whom it was stored).
//
// Thread-safety: the caller holds the lock of vehicle::Store for each call (core/connection.h).
//
//   auto documents = store.with_connection(scale::weigh_profiles::imported);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connection.h"
#include "util/clock.h"
#include "util/result.h"

namespace scale::weigh_profiles {

// One stored document: its profile id and its JSON text as imported.
struct StoredProfile {
  std::string id;
  std::string body;
};

// Every stored document, in ascending order of id. A row whose id or body is not text is skipped;
// a table that cannot be read gives an empty list.
std::vector<StoredProfile> imported(core::Connection& db);

// The JSON texts of `imported`, in the same order: what the shared profile registry is built from.
std::vector<std::string> imported_bodies(core::Connection& db);

// Stores `body` under `id`, replacing a document stored under the same id, with the current UTC
// time ("2026-03-01T08:15:30.25+00:00" style, offset +00:00) and `by` (NULL when none). Fails with
// the database's error text.
[[nodiscard]] util::Status save(core::Connection& db, std::string_view id, std::string_view body,
                                const std::optional<std::string>& by,
                                const util::Clock& clock = util::system_clock());

// Deletes the document stored under `id`; an id that is not stored is no error. Fails with the
// database's error text.
[[nodiscard]] util::Status remove(core::Connection& db, std::string_view id);

}  // namespace scale::weigh_profiles
