// File: databackup/export.h
//
// The data export: everything the console recorded, saved by a Console Admin into one ZIP in the
// exports folder for another console of the same organization to take in (databackup/import.h).
//
// The ZIP "{console} Export {YYYY-MM-DD HHMMSS}.zip" holds, in this order: every attached file
// below the data folder's "storage" and then "photos" folders that a record of the tables names
// (core/record_files.h: a file no record names, such as one a save cut off before its row left,
// stays out) as "files/{relative path}" (stored),
// the four spreadsheets as "spreadsheets/{name}" (deflated), and "manifest.json" (deflated): a
// signed envelope of kind "console_data" whose payload holds the five record tables as JSON rows
// and, per attached file, its path, SHA-256 and size. Attached files are streamed through one
// 65,536-byte buffer, hashed and written in the same pass, never held whole.
//
// Thread-safety: runs on the dispatcher; takes the vehicle::Store lock while the tables are read
// and once per spreadsheet listing, and holds no lock while files are read or the ZIP is written.
//
//   auto summary = databackup::export_data(app, store, ops, key);
//   if (!summary) return util::fail(summary.error());   // one sentence for the person
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/signing_key.h"
#include "operators/operators.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace databackup {

inline constexpr const char* kRecordsNotRead = "The records could not be read for the export.";
inline constexpr const char* kNoRoomToExport = "There is not enough free space on this PC to write the export ZIP.";
inline constexpr const char* kTooManyRecords = "There are too many records for one export ZIP.";

// The answer of an export; members in this order.
struct ExportSummary {
  std::string name;       // the ZIP's file name
  std::string folder;     // the exports folder's full path (bad UTF-8 replaced)
  std::uint64_t size = 0;  // the ZIP's size in bytes as the file system reports it; 0 when unknown
  std::uint64_t records = 0;  // rows exported over the five tables
  std::uint64_t files = 0;    // attached files in the ZIP

  nlohmann::ordered_json to_json() const;
};

// One attached file: its path below the data folder ("storage/orgs/7/a.pdf", "photos/b.jpg") and
// where it is.
using AttachedFile = std::pair<std::string, std::filesystem::path>;

// Adds every regular file below `folder` (inside `root`) to `files`, depth first in the order the
// folder listing gives; symbolic links are passed over, and folders or entries that cannot be read
// simply add nothing.
void collect_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                   std::vector<AttachedFile>& files);

// The console's name as the ZIP's name starts: only ASCII letters, digits, space, "-" and "_"
// kept, at most 40 of them, spaces at both ends trimmed; "Console" when nothing is left.
std::string file_name_console(std::string_view console);

// The manifest's `source` from the station settings' `last_device` (none: never connected):
// `console` (its `name` when text, else "Console"), `device_id`, `org_id` (console_org_id) and
// `organization` (null when absent).
nlohmann::json export_source(const std::optional<nlohmann::json>& last_device);

// The export, in order: a Console Admin; the tables and the files they name; the data folder; the
// attached files the tables name; the
// exports folder; the spreadsheets; the room on the exports folder's disk (core/free_space.h, for
// the files, the spreadsheets and about the manifest's text); the ZIP; the audit entry
// "data.exported". Sentences: the access refusal, "The records could not be read for the export.",
// the data folder's or exports folder's own, kNoRoomToExport, "The export ZIP could not be created
// in Documents." (or "in the home folder."), "{path} could not be read for the export.",
// kTooManyRecords (a manifest larger than an import takes), "The export ZIP could not be written
// to Documents." (or "to the home folder."), and the seal's
// refusal; after a failure while writing, no ZIP is left.
[[nodiscard]] util::Result<ExportSummary> export_data(const core::AppHandle& app, vehicle::Store& store,
                                                      operators::Operators& ops, const core::ConsoleSigningKey& key,
                                                      const util::Clock& clock = util::system_clock());

}  // namespace databackup
