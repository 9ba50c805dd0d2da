/*
 * Carries a weighing's photos from the screen's JSON to files on disk, and their names to and from
 * the text stored with the weighment. read_stage_photos checks the shape of the list,
 * photos_size_bound lets a caller test for free space before anything is written, and write_photos
 * decodes and writes the files. saved_photos_text then makes the stored list, which
 * saved_photos_from_text reads back.
 */
#include "weighbridge/photos.h"

#include "json/bounded.h"
#include "platform/file_io.h"

#include <fstream>

#include "json/write.h"
#include "util/base64.h"

namespace weighbridge {
namespace {

util::Result<std::string> text_field(const nlohmann::json& field, const char* name) {
  if (!field.is_string()) return util::fail(std::string("`") + name + "` of a photo must be text");
  return field.get<std::string>();
}

// Accepts a photo as ["front", "data:..."] or as an object with both keys. An array must have
// exactly two elements, while an object may carry further keys. Only the types are checked here; a
// bad payload shows up later, in write_photos.
util::Result<StagePhoto> read_stage_photo(const nlohmann::json& element) {
  if (element.is_array()) {
    if (element.size() != 2) return util::fail("a photo must be an object or an array of two texts");
    UTIL_ASSIGN_OR_RETURN(auto position, text_field(element[0], "position"));
    UTIL_ASSIGN_OR_RETURN(auto data_url, text_field(element[1], "data_url"));
    return StagePhoto{std::move(position), std::move(data_url)};
  }
  if (!element.is_object()) return util::fail("a photo must be an object or an array of two texts");
  for (const char* key : {"position", "data_url"}) {
    if (!element.contains(key)) return util::fail(std::string("missing field `") + key + "`");
  }
  UTIL_ASSIGN_OR_RETURN(auto position, text_field(element["position"], "position"));
  UTIL_ASSIGN_OR_RETURN(auto data_url, text_field(element["data_url"], "data_url"));
  return StagePhoto{std::move(position), std::move(data_url)};
}

// Leaves out dots, slashes and blanks, so a position cannot add a folder or a second extension to
// the file name.
bool is_file_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Writes the whole file; false when any byte could not be written.
// Private to the console's user, like every file in the data folder.
bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_file_synced(path, bytes, 0600).has_value();
}

}  // namespace

// One bad element refuses the whole list; an empty array is a valid list of no photos.
util::Result<std::vector<StagePhoto>> read_stage_photos(const nlohmann::json& value) {
  if (!value.is_array()) return util::fail("expected a list of photos");
  std::vector<StagePhoto> photos;
  for (const nlohmann::json& element : value) {
    UTIL_ASSIGN_OR_RETURN(auto photo, read_stage_photo(element));
    photos.push_back(std::move(photo));
  }
  return photos;
}

// Other characters are dropped, not replaced: "Front gate-2" becomes "Frontgate2". The limit
// counts kept characters, so dropped ones do not use it up.
std::string file_safe_position(std::string_view position) {
  std::string safe;
  for (char c : position) {
    if (safe.size() == POSITION_CHARS) break;
    if (is_file_safe(c)) safe.push_back(c);
  }
  return safe;
}

// Cuts the payload off after the first comma exactly as write_photos does. The two must stay
// alike, or the bound would no longer cover what is written.
std::uint64_t photos_size_bound(const std::vector<StagePhoto>& photos) {
  std::uint64_t bytes = 0;
  for (const StagePhoto& photo : photos) {
    const std::string_view url = photo.data_url;
    const auto comma = url.find(',');
    bytes += util::base64_decoded_size_bound(comma == std::string_view::npos ? url : url.substr(comma + 1));
  }
  return bytes;
}

util::Result<std::vector<SavedPhoto>> write_photos(const std::filesystem::path& folder,
                                                   std::string_view relative_folder, std::string_view step,
                                                   const std::vector<StagePhoto>& photos) {
  std::vector<SavedPhoto> saved;
  for (const StagePhoto& photo : photos) {
    const std::string_view url = photo.data_url;
    const auto comma = url.find(',');
    // A data URL holds its payload after the first comma; a text without a comma is taken as bare
    // Base64.
    const auto bytes = util::base64_decode(comma == std::string_view::npos ? url : url.substr(comma + 1));
    if (!bytes) return util::fail(std::string(PHOTO_UNREADABLE));
    const std::string position = file_safe_position(photo.position);
    const std::string name = std::string(step) + "-" + position + ".jpg";
    if (!write_file(folder / name, *bytes)) return util::fail(std::string(PHOTOS_NOT_SAVED));
    // Entries are added after their file is written, so the list names written files, in the order
    // the photos came.
    saved.push_back({position, std::string(relative_folder) + "/" + name});
  }
  return saved;
}

// Ordered JSON keeps "position" ahead of "file", as they are inserted here.
std::string saved_photos_text(const std::vector<SavedPhoto>& photos) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SavedPhoto& photo : photos) {
    nlohmann::ordered_json element = nlohmann::ordered_json::object();
    element["position"] = photo.position;
    element["file"] = photo.file;
    list.push_back(std::move(element));
  }
  return json::compact(list);
}

std::optional<std::vector<SavedPhoto>> saved_photos_from_text(std::string_view text) {
  const nlohmann::json list = json::read_stored(text);
  if (!list.is_array()) return std::nullopt;
  std::vector<SavedPhoto> photos;
  for (const nlohmann::json& element : list) {
    // Both start as null and stay so when the element has neither form, so the text check below
    // refuses such elements too. One bad element makes the whole list none, while a stored []
    // gives an empty list.
    nlohmann::json position, file;
    if (element.is_array() && element.size() == 2) {
      position = element[0];
      file = element[1];
    } else if (element.is_object() && element.contains("position") && element.contains("file")) {
      position = element["position"];
      file = element["file"];
    }
    if (!position.is_string() || !file.is_string()) return std::nullopt;
    photos.push_back({position.get<std::string>(), file.get<std::string>()});
  }
  return photos;
}

}  // namespace weighbridge
