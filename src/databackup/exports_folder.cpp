/*
 * Locates the folder that exports are written to, words its place for people and clears away
 * partial archives left in it. Each lookup asks the platform for the Documents folder afresh and
 * keeps nothing between calls. When the path that comes back is the home folder itself, the
 * wording switches to home. The cleanup builds the path on its own instead of calling
 * exports_folder(), which would create the folder.
 */
#include "databackup/exports_folder.h"

#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "databackup/archive.h"
#include "platform/app_folders.h"
#include "platform/file_io.h"

namespace databackup {
namespace {

namespace fs = std::filesystem;

// libzip's own temporary file: the archive's name, a dot and six letters or digits.
bool ends_with_temporary_letters(std::string_view name) {
  // The length test comes first so that size() - 7 cannot wrap around: in "x.Ab12Cd" (8
  // characters) the dot is looked for at index 1.
  if (name.size() < 7 || name[name.size() - 7] != '.') return false;
  for (char c : name.substr(name.size() - 6))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// A file an export of this console that was cut short left behind: it carries the console's own
// partial mark, alone or with the ZIP writer's temporary letters after it.
bool is_export_leftover(const fs::directory_entry& entry) {
  std::error_code error;
  // is_regular_file follows links, so links are ruled out before it is asked.
  if (entry.is_symlink(error) || !entry.is_regular_file(error)) return false;
  const std::string name = entry.path().filename().string();
  const std::string partial = std::string(".zip") + std::string(kPartialSuffix);
  if (name.ends_with(partial)) return true;
  return ends_with_temporary_letters(name) && std::string_view(name).substr(0, name.size() - 7).ends_with(partial);
}

}  // namespace

ExportsPlace exports_place() {
  const platform::EnvLookup env = platform::process_environment();
  const auto documents = platform::documents_folder(env);
  // With no folder found, the && is false and the answer is documents.
  return documents && platform::is_home_folder(*documents, env) ? ExportsPlace::home : ExportsPlace::documents;
}

std::string_view place_in_sentence(ExportsPlace place) {
  return place == ExportsPlace::home ? "the home folder" : "Documents";
}

std::string exports_folder_text(ExportsPlace place) {
  return std::string(place == ExportsPlace::home ? "Home" : "Documents") + " › " + kExportsFolderName;
}

util::Result<std::filesystem::path> exports_folder() {
  const platform::EnvLookup env = platform::process_environment();
  const auto documents = platform::documents_folder(env);
  if (!documents) return util::fail("The Documents folder of this PC could not be found.");
  const auto folder = *documents / kExportsFolderName;
  if (!platform::create_private_folder(folder)) {
    // Judged from the path just tried, so the sentence names that same place.
    const ExportsPlace place = platform::is_home_folder(*documents, env) ? ExportsPlace::home : ExportsPlace::documents;
    return util::fail(fmt::format("The export folder could not be created in {}.", place_in_sentence(place)));
  }
  return folder;
}

void remove_export_leftovers() {
  const auto documents = platform::documents_folder(platform::process_environment());
  if (!documents) return;
  std::error_code error;
  for (fs::directory_iterator it(*documents / kExportsFolderName, error), end; !error && it != end; it.increment(error)) {
    // A separate error code, since the loop stops on `error`: one file that can't be removed must
    // not end the sweep.
    std::error_code ignored;
    if (is_export_leftover(*it)) fs::remove(it->path(), ignored);
  }
}

}  // namespace databackup
