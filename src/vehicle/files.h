// File: vehicle/files.h
//
// The pictures and attachments of vehicle records as files in the console's storage, and the way
// back from a stored name to a file:
//
//   save_photos       writes each picture of a record into its folder as "{slot}-{n}.jpg"
//   save_documents    writes checked attachments as "{n}-{safe name}"
//   find_stored_file  the existing regular file a stored name names, only inside the console's
//                     storage: a name that is absolute, has an empty, "." or ".." segment or a "\",
//                     or that leads out of the storage through a symbolic link, names nothing
//
// A file is created only under a name that is free: nothing already stored is ever overwritten.
// Files written before a later failure stay where they are until their caller takes them away; what
// a process cut off before its row left, the next start takes away (core/record_files.h).
//
// Thread-safety: any thread; the files of one record folder are written by its one save.
//
//   auto photos = save_photos(app, org + "/vehicle_entries/" + ref + "/photos", photos_in);
//   auto path = find_stored_file(app, photo.file);
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "util/result.h"
#include "vehicle/records.h"

namespace vehicle {

inline constexpr const char* kNoRoomForPhotos = "There is not enough free space on this PC to save the photos.";
inline constexpr const char* kNoRoomForDocuments =
    "There is not enough free space on this PC to save the attachments.";

// A document that passed its checks: the safe name and the decoded bytes.
struct CheckedDocument {
  std::string name;
  std::string bytes;
};

// Creates `folder` (relative to the storage) and writes the n-th picture (from 1) as
// "{stored slot}-{n}.jpg", its Base64 bytes unchanged. Answers the PhotoFiles in input order, or
// kNoRoomForPhotos (nothing made when the pictures would eat into the disk's reserve, see
// core/free_space.h), files_folder's sentence, "A photo could not be read. Take it again." or "The
// photos could not be saved on this PC.".
[[nodiscard]] util::Result<std::vector<PhotoFile>> save_photos(const core::AppHandle& app, std::string_view folder,
                                                               const std::vector<PhotoIn>& photos);

// Creates `folder` and writes the n-th document (from 1) as "{n}-{name}". Answers the
// DocumentFiles in order, or kNoRoomForDocuments (nothing made), files_folder's sentence or "The
// attachments could not be saved on this PC.".
[[nodiscard]] util::Result<std::vector<DocumentFile>> save_documents(const core::AppHandle& app,
                                                                     std::string_view folder,
                                                                     const std::vector<CheckedDocument>& documents);

// Why find_stored_file found no file.
struct StoredFileMiss {
  enum class Kind { not_here, folder_problem };
  Kind kind;
  std::string sentence;  // for folder_problem: the data folder's sentence
};

// The absolute, link-free path of the regular file `stored_name` names inside the console's
// storage (stored_file_path's folder for it).
[[nodiscard]] std::expected<std::filesystem::path, StoredFileMiss> find_stored_file(const core::AppHandle& app,
                                                                                    std::string_view stored_name);

}  // namespace vehicle
