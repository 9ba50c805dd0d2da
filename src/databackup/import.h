// File: databackup/import.h
//
// The data import: a ZIP that the data export (databackup/export.h) made on a console of the same
// organization is proved by its signed manifest, the attached files this console lacks are copied
// into its data folder, and the records it lacks are added to the five record tables in one
// transaction. Nothing already here changes: present files are left alone and rows whose
// `client_ref` is present are passed over, so the same ZIP can be imported again without harm.
// Weighments another console weighed and the server has not accepted get the "imported" flag in
// their weighing checks.
//
// A file of any signer is accepted (the organization decides); the signer's public key is written
// into the audit entry. The settings-change check (with its approval) comes first, so an approval
// that passed is spent even when the file is then refused.
// A listed file reaches its place only whole: written under a unique temporary name in its target
// folder and then linked to its name, never over anything already there. A path that is not one of
// the console's data places, or that would leave the data folder through a symbolic link, a member
// that is a symbolic link, a path listed twice and an entry name the ZIP holds twice are refused;
// entries are read with a bound on the bytes that come out, never trusting the sizes the ZIP
// declares. The files reach their places inside the records' transaction; when a crash stops the
// commit, the next start takes them away again, so a file is never left without its records.
//
// Thread-safety: runs on the dispatcher; holds the vehicle::Store lock only for the record phase
// (besides the short holds of the approval check and the audit entry). The caller must not hold it.
//
//   auto summary = databackup::import(app, store, ops, key, "Gate Export 2026-03-05 142210.zip",
//                                          "merging the gate console", approval, start_upload_run);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/signing_key.h"
#include "operators/operators.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace databackup {

// What one import may take: each entry is bounded, the archive as a whole is not (any number of
// files and rows, of any total size). Sizes are bytes after decompression, planned from the sizes
// the ZIP declares and held again while each entry is inflated; nothing is written before the
// plan fits the free space of the data folder's disk (core/free_space.h). The files are read,
// checked and written one at a time, and what the import keeps for each listed file is a few
// references into the manifest and its place in the data folder.
inline constexpr std::uint64_t kManifestLimit = 536'870'912;  // the manifest (512 MiB)
inline constexpr std::uint64_t kFileLimit = 209'715'200;      // each file (200 MiB)

inline constexpr const char* kChooseZip = "Choose a ZIP from the Dravenley Console Exports folder.";
inline constexpr const char* kZipNotFound = "That ZIP was not found in the Dravenley Console Exports folder.";
inline constexpr const char* kZipNotOpened = "That ZIP could not be opened.";
inline constexpr const char* kNotAZip = "This file is not a ZIP.";
inline constexpr const char* kNotAnExport = "This ZIP is not a Dravenley console export.";
inline constexpr const char* kConnectFirst = "Connect this console to Dravenley before importing.";
inline constexpr const char* kOtherOrganization = "This export is from another organization, so it can't be imported here.";
inline constexpr const char* kOutsideData = "The export lists a file outside the console's data, so it can't be imported.";
inline constexpr const char* kFilesNotSaved = "The files could not be saved on this PC.";
inline constexpr const char* kNoRoomToImport = "There is not enough free space on this PC to import this ZIP.";
// The folder of the data folder where an import's files wait until the whole archive has passed
// its checks; what a cut-short import left there is removed at start (remove_import_leftovers).
inline constexpr const char* kImportStagingFolder = ".import-staging";
// Before an import puts its files at their places it lists them in this file of its staging folder
// and marks the records' transaction with the cache key kImportMarkPrefix + the staging folder's
// name. At start, a list whose mark never reached the database names files that have no records.
inline constexpr const char* kPlacingList = "placing";
inline constexpr const char* kImportMarkPrefix = "import-placing:";
inline constexpr const char* kRecordsNotAdded = "The records could not be added.";

// The answer of an import; members in this order.
struct ImportSummary {
  std::uint64_t added = 0;         // rows inserted over the five tables
  std::uint64_t already_here = 0;  // rows passed over: reference present, or a NOT NULL/UNIQUE/CHECK rule broken
  std::uint64_t files = 0;         // files copied (present ones are not counted)
  std::uint64_t flagged = 0;       // inserted weighments that received the import flag
  bool from_this_console = false;  // signed with this console's own key
  std::string source;              // the name of the console the export came from

  nlohmann::ordered_json to_json() const;
};

// The place in `data` of a listed file, or none. The path's parts ("/" between them) must not be
// empty, ".", "..", or hold a NUL, a colon or a backslash; accepted are two or three parts under
// "photos", and four or more under "photos" or under "storage", "orgs" and `org_id` (exactly).
std::optional<std::filesystem::path> import_target(const std::filesystem::path& data, std::string_view path,
                                                   std::string_view org_id);

// Adds the flag {code "imported", message `message`} to the `flags` of the gross and then the tare
// step's checks (`gross_checks`, `tare_checks`, JSON text) of a weighment row, for each step whose
// state is "pending" or "failed", unless its `flags` is not an array or already holds an
// "imported" flag. True when either step received it.
bool flag_weighment(nlohmann::json& row, std::string_view message);

// The import; see the head comment. `start_upload` (when given) is called once after a successful
// import, without waiting, so pending imported rows go to the server from this console.
[[nodiscard]] util::Result<ImportSummary> import(const core::AppHandle& app, vehicle::Store& store,
                                                 operators::Operators& ops, const core::ConsoleSigningKey& key,
                                                 std::string_view file, std::string_view reason,
                                                 const std::optional<std::string>& approval,
                                                 const std::function<void()>& start_upload = {});

// Clears what an import that was cut short left in the data folder `data`: files it put at their
// places whose records were never committed are taken away again (only a place that still holds
// the import's own file), then its staging folder and its marks in `store` go. Setup calls it once
// at start, while it holds the data folder's lock and before any command runs; it reports nothing.
void remove_import_leftovers(const std::filesystem::path& data, vehicle::Store& store);

}  // namespace databackup
