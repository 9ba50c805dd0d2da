/*
 * Writes the pictures and attachments of a record into the console's storage and turns a stored
 * name back into a path. Both saves work alike: add up the bytes, check the disk's room, make the
 * folder, then write numbered files and answer their names relative to the storage. Those names go
 * into the database row, and find_stored_file later accepts them, resolving links before it
 * answers. A save that fails midway leaves its earlier files for the caller to remove.
 */
#include "vehicle/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/data_folders.h"
#include "core/free_space.h"
#include "core/relative_names.h"
#include "platform/file_io.h"
#include "util/base64.h"
#include "vehicle/documents.h"
#include "vehicle/entry_checks.h"

namespace vehicle {
namespace {

namespace fs = std::filesystem;

// Stored pictures and attachments are the console user's alone.
constexpr unsigned kFileMode = 0600;

// Writes `bytes` as the new file `name` of `folder`; false when the name is taken or the write failed.
bool write_new(const fs::path& folder, const std::string& name, std::string_view bytes) {
  auto created = platform::create_new_file(folder / name, bytes, kFileMode);
  return created.has_value() && *created;
}

// Compares whole path segments, not characters: "/data/storage2/a" is not inside "/data/storage",
// though the text begins the same. The folder itself is not inside either, since something must
// follow it.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

std::unexpected<StoredFileMiss> not_here() { return std::unexpected(StoredFileMiss{StoredFileMiss::Kind::not_here, {}}); }

// Refuses with `sentence` when `bytes` more would leave the storage's disk below its reserve;
// asked before the record's folder is made.
util::Status check_storage_room(const core::AppHandle& app, std::uint64_t bytes, std::string_view sentence) {
  UTIL_ASSIGN_OR_RETURN(const fs::path data, core::data_folder(app));
  return core::check_room(app, data / "storage", bytes, sentence);
}

}  // namespace

util::Result<std::vector<PhotoFile>> save_photos(const core::AppHandle& app, std::string_view folder,
                                                 const std::vector<PhotoIn>& photos) {
  std::uint64_t bytes = 0;
  // A bound on the decoded size serves here, so no picture has to be decoded before the room is
  // known.
  for (const PhotoIn& photo : photos) bytes += util::base64_decoded_size_bound(data_url_payload(photo.data_url));
  UTIL_RETURN_IF_ERROR(check_storage_room(app, bytes, kNoRoomForPhotos));
  UTIL_ASSIGN_OR_RETURN(const fs::path absolute, core::files_folder(app, folder));
  std::vector<PhotoFile> saved;
  saved.reserve(photos.size());
  // The number keeps names apart when slots repeat: a sixth and a seventh picture, both sent as
  // "seal", become "others-6.jpg" and "others-7.jpg".
  for (std::size_t n = 1; n <= photos.size(); ++n) {
    const PhotoIn& photo = photos[n - 1];
    // Decoded one at a time, so the raw bytes of just one picture are in memory besides the
    // encoded input.
    auto bytes = util::base64_decode(data_url_payload(photo.data_url));
    if (!bytes) return util::fail("A photo could not be read. Take it again.");
    const std::string_view slot = stored_photo_slot(photo.slot);
    const std::string name = fmt::format("{}-{}.jpg", slot, n);
    if (!write_new(absolute, name, *bytes)) return util::fail("The photos could not be saved on this PC.");
    saved.push_back({std::string(slot), fmt::format("{}/{}", folder, name)});
  }
  return saved;
}

util::Result<std::vector<DocumentFile>> save_documents(const core::AppHandle& app, std::string_view folder,
                                                       const std::vector<CheckedDocument>& documents) {
  std::uint64_t bytes = 0;
  for (const CheckedDocument& document : documents) bytes += document.bytes.size();
  UTIL_RETURN_IF_ERROR(check_storage_room(app, bytes, kNoRoomForDocuments));
  UTIL_ASSIGN_OR_RETURN(const fs::path absolute, core::files_folder(app, folder));
  std::vector<DocumentFile> saved;
  saved.reserve(documents.size());
  for (std::size_t n = 1; n <= documents.size(); ++n) {
    const CheckedDocument& document = documents[n - 1];
    // With the number in front the file extension survives and equal names do not clash: two files
    // "bill.pdf" become "1-bill.pdf" and "2-bill.pdf".
    const std::string name = fmt::format("{}-{}", n, document.name);
    if (!write_new(absolute, name, document.bytes)) return util::fail("The attachments could not be saved on this PC.");
    // `name` stays without the number, for display; `file` carries it, for finding the file.
    saved.push_back({document.name, fmt::format("{}/{}", folder, name), document.bytes.size()});
  }
  return saved;
}

std::expected<fs::path, StoredFileMiss> find_stored_file(const core::AppHandle& app, std::string_view stored_name) {
  // Judged as text before the disk is touched. The segment count below also relies on it, because
  // an empty or ".." segment would make the steps up end in the wrong folder.
  if (!core::is_safe_relative_path(stored_name)) return not_here();
  auto path = core::stored_file_path(app, stored_name);
  if (!path) return std::unexpected(StoredFileMiss{StoredFileMiss::Kind::folder_problem, path.error()});
  // The folder the name was joined to: one step up per segment.
  fs::path base = *path;
  // "a/b/c.jpg" has two slashes, so three steps lead up from the file to the folder it was joined
  // to.
  for (std::size_t segments = std::count(stored_name.begin(), stored_name.end(), '/') + 1; segments > 0; --segments)
    base = base.parent_path();
  std::error_code error;
  // The base is resolved as well, because the storage may itself be reached through a link; a
  // resolved file compared with an unresolved base would then seem to lie outside. canonical fails
  // for a path that does not exist, which is how a missing file becomes not_here.
  const fs::path real_base = fs::canonical(base, error);
  if (error) return not_here();
  const fs::path real = fs::canonical(*path, error);
  if (error || !lies_inside(real, real_base)) return not_here();
  // A folder inside the storage also gets this far, and is refused here.
  if (!fs::is_regular_file(real, error) || error) return not_here();
  return real;
}

}  // namespace vehicle
