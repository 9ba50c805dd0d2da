// File: vehicle/entries.h
//
// Vehicle entries and their gate movements on this console: saving a new one (checks, files, the
// row as `pending`) and listing what is stored. The upload run sends the rows later; the commands
// start it after a save.
//
// Files: an entry's folder is "{org folder}/vehicle_entries/{client_ref}" below the storage, with
// its pictures in "photos" and its documents in "attachments"; a movement's pictures go into
// "{entry folder}/movements/{client_ref}". Every `client_ref` is a version 7 UUID. A save writes
// its files before its row; the files of a save cut off in between are named by no record, and
// the next start takes them away (core/record_files.h).
//
// The form is stored as the screen sent it, its keys in order; no sign-in is asked for: a gate
// records its vehicles also while nobody is signed in.
//
// Thread-safety and locks: the saves take the store lock only for their statements and write
// their files without it; list_vehicle_entries expects the caller to hold it.
//
//   auto ref = save_entry(context, fields, photos, documents);
//   auto listed = store.with_connection([](core::Connection& db) { return list_vehicle_entries(db, std::nullopt); });
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/connection.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/records.h"
#include "vehicle/store.h"

namespace vehicle {

// A listing answers at most this many entries, the newest.
inline constexpr std::size_t ENTRY_LIST_LIMIT = 300;

// What a save writes with: where the files go, the database and the clock of `recorded_at`.
struct SaveContext {
  const core::AppHandle& app;
  Store& store;
  const util::Clock& clock;
};

// Checks and stores a new entry; answers its `client_ref`, or the first refusal: the form checks
// (entry_checks.h), the photos, "Attach up to 15 files.", a document's sentence
// (documents.h), the files' sentences (files.h) or "The entry could not be saved on this PC.".
// `documents` none or empty: no attachments.
[[nodiscard]] util::Result<std::string> save_entry(const SaveContext& context, const nlohmann::json& form,
                                                   const std::vector<PhotoIn>& photos,
                                                   const std::optional<std::vector<DocumentIn>>& documents);

// Checks and stores a gate movement of the stored entry `entry_ref`; answers its `client_ref`, or
// "This vehicle entry is not on this console.", the movement's purchase-order sentence, the photos'
// sentences or "The movement could not be saved on this PC.". A form that is not an object is
// stored as an empty one.
[[nodiscard]] util::Result<std::string> save_movement(const SaveContext& context, std::string_view entry_ref,
                                                      const nlohmann::json& form, const std::vector<PhotoIn>& photos);

// The stored entries (all, or the one `client_ref`), newest first, at most ENTRY_LIST_LIMIT, each
// with its movements oldest first. Records saved in the same second keep the order they were
// saved in. Never fails: a query that fails gives no entries (or no movements), an unreadable row
// is left out, unreadable texts read as null or empty lists. REQUIRES: the store lock is held.
std::vector<VehicleEntry> list_vehicle_entries(core::Connection& db, const std::optional<std::string>& client_ref);

}  // namespace vehicle
