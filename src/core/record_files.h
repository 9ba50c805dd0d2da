// File: core/record_files.h
//
// The files the records name, and the sweep that takes away the files no record names.
//
// Records keep their pictures and attachments in record folders below the data folder's storage:
//
//   storage/orgs/{org}/vehicle_entries/{entry}/…   an entry's photos and attachments, and in
//                                                  movements/{movement}/ its movements' photos
//   storage/orgs/{org}/weighments/{weighment}/…    a weighment's gross and tare photos
//
// A record names each of its files by its stored name (core/data_folders.h) in a JSON list, one
// element per file holding the name as its member "file" (an object) or as its second member (an
// array): vehicle_entries.photos and .documents, vehicle_movements.photos, weighments.gross_photos
// and .tare_photos. No other table names a file.
//
// A save writes its files before its row: a process cut off between the two leaves files that no
// record names. A start after such a run takes them away (remove_unnamed_record_files) and the
// data export takes only the files the records keep (NamedFiles::keeps). A record whose list cannot
// be read keeps every file below any record folder named by its client_ref, so a file a record may
// name is never taken away.
//
// Only a run cut off can leave such files (a save that fails takes its own files away), so a run
// that stops cleanly, having started with every file named, leaves the mark kCleanStopMark in the
// data folder, and the next start takes the mark away and skips the sweep: reading every record's
// lists is paid only after a run that did not stop cleanly (and at a first start).
//
// Thread-safety: NamedFiles::read needs the connection to itself (the caller holds the store
// lock); a NamedFiles is a plain value. remove_unnamed_record_files must run only while no save
// can write into the record folders: at start, before any command runs.
//
//   auto named = core::NamedFiles::read(locked.connection());
//   if (named) core::remove_unnamed_record_files(data, *named);
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/connection.h"
#include "util/result.h"

namespace core {

class NamedFiles {
 public:
  // Every record's file lists; the database's error when a question fails.
  [[nodiscard]] static util::Result<NamedFiles> read(Connection& db);

  // Adds the stored names of the JSON list `list` of the record `client_ref`: a text that is not a
  // list, or an element without a name, marks the record's lists as unreadable.
  void add_list(std::string_view client_ref, std::string_view list);

  // True when `relative` (a path below the data folder with "/" between its parts, such as
  // "storage/orgs/7/weighments/w1/gross-front.jpg" or "photos/a.jpg") is a file a record names, or
  // lies below a record folder of a record whose list could not be read.
  bool keeps(std::string_view relative) const;

 private:
  std::set<std::string, std::less<>> files_;        // paths below the data folder
  std::set<std::string, std::less<>> unreadable_;   // client_refs of records with an unreadable list
};

// The file in the data folder that says the last run stopped cleanly with every file below the
// record folders named by its record.
inline constexpr const char* kCleanStopMark = ".stopped-cleanly";

// Takes the mark of a clean stop out of the data folder `data`, for good (the folder flushed to the
// disk) before anything is saved. True when the mark was there and is gone: the last run stopped
// cleanly and the sweep may be skipped. False when it was not there or could not be taken away
// (or its going not made sure of): the record folders must be swept.
bool take_clean_stop_mark(const std::filesystem::path& data);

// Leaves the mark of a clean stop in `data`, written and flushed to the disk. Called only once
// nothing more can save a record, while the data folder's lock is still held. A failure is
// dropped: the next start sweeps.
void leave_clean_stop_mark(const std::filesystem::path& data);

// Takes away every regular file below the record folders of the data folder `data` that `named`
// does not keep, then the folders below them left empty. Symbolic links are neither followed nor
// removed; nothing outside storage/orgs/{org}/vehicle_entries and storage/orgs/{org}/weighments is
// touched, and a folder or entry that cannot be read is passed over. Gives the number of files
// taken away.
std::size_t remove_unnamed_record_files(const std::filesystem::path& data, const NamedFiles& named);

}  // namespace core
