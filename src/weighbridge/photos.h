// File: weighbridge/photos.h
//
// The photos of one weighing: as the screen sends them (`StagePhoto`: a camera spot and a data
// URL of a JPEG picture) and as the weighment stores them (`SavedPhoto`: the file-safe spot and the
// file's path relative to the storage folder). The picture's bytes are written as they came,
// never decoded as a picture, into "<org folder>/weighments/<client_ref>/<step>-<spot>.jpg".
//
// Thread-safety: pure functions and file writes of one weighing's own folder.
//
//   UTIL_ASSIGN_OR_RETURN(auto photos, call.args.read<std::vector<StagePhoto>>("photos", read_stage_photos));
//   UTIL_ASSIGN_OR_RETURN(auto saved, write_photos(folder, "orgs/7/weighments/" + ref, "gross", photos));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace weighbridge {

inline constexpr std::string_view PHOTO_UNREADABLE = "A photo could not be read.";
inline constexpr std::string_view PHOTOS_NOT_SAVED = "The photos could not be saved on this PC.";
inline constexpr std::string_view PHOTOS_NO_ROOM = "There is not enough free space on this PC to save the photos.";
// A file-safe position keeps at most this many characters.
inline constexpr std::size_t POSITION_CHARS = 40;

struct StagePhoto {
  std::string position;  // the camera spot, such as front or platform
  std::string data_url;  // its Base64 payload is a JPEG picture
};

struct SavedPhoto {
  std::string position;  // file-safe
  std::string file;      // relative to the storage folder, "/" separated
};

// A JSON array of StagePhoto, each an object with both keys (others ignored) or a two-element
// array; refuses with the cause.
[[nodiscard]] util::Result<std::vector<StagePhoto>> read_stage_photos(const nlohmann::json& value);

// Only the ASCII letters, digits and "_" of `position`, at most POSITION_CHARS of them.
std::string file_safe_position(std::string_view position);

// Writes each photo, in order, to `folder` (absolute; the weighing's folder) as "<step>-<spot>.jpg",
// naming it "<relative_folder>/<file name>". A payload that is not Base64: PHOTO_UNREADABLE; a
// failed write: PHOTOS_NOT_SAVED. Files written before a failure stay.
[[nodiscard]] util::Result<std::vector<SavedPhoto>> write_photos(const std::filesystem::path& folder,
                                                                 std::string_view relative_folder,
                                                                 std::string_view step,
                                                                 const std::vector<StagePhoto>& photos);

// The most bytes the photos' files take, known without decoding them.
std::uint64_t photos_size_bound(const std::vector<StagePhoto>& photos);

// The stored list: a compact JSON array of {"position", "file"} objects in that key order.
std::string saved_photos_text(const std::vector<SavedPhoto>& photos);

// The stored list read back: from objects or two-element arrays; none when it is not such a list.
std::optional<std::vector<SavedPhoto>> saved_photos_from_text(std::string_view text);

}  // namespace weighbridge
