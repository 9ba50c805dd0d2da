/*
 * Writes given bytes to a new dated file and answers its path. write_export_file finds the exports
 * folder and hands over to write_export_file_in, which tries the names of export_file_name in turn
 * until one can be created. Nothing is remembered between calls: the files already in the folder
 * decide which names are taken.
 */
#include "devices/export_file.h"

#include <fmt/format.h>

#include "databackup/exports_folder.h"
#include "platform/file_io.h"
#include "util/text.h"
#include "util/time_text.h"

namespace devices {
namespace {

// Enough for any burst of exports within one second; past it the folder is taken to be unwritable.
constexpr int kMostCopies = 1000;
constexpr unsigned kFileMode = 0600;  // private to the console's user

}  // namespace

std::string export_file_name(std::string_view stem, std::string_view extension, util::WallTime at, int copy) {
  // "2026-03-05T14:22:10..." -> "2026-03-05 142210"
  const std::string local = util::rfc3339_local(at);
  // Cuts at fixed positions (date at 0, hour at 11, minute at 14, second at 17), which leaves the
  // colons out of the name.
  const std::string stamp = local.substr(0, 10) + " " + local.substr(11, 2) + local.substr(14, 2) + local.substr(17, 2);
  if (copy > 1) return fmt::format("{} {} ({}).{}", stem, stamp, copy, extension);
  return fmt::format("{} {}.{}", stem, stamp, extension);
}

util::Result<std::string> write_export_file_in(const std::filesystem::path& folder, std::string_view stem,
                                               std::string_view extension, std::string_view bytes,
                                               const util::Clock& clock) {
  // Read once, so the copies differ in their number and not in a later second.
  const util::WallTime now = clock.now();
  for (int copy = 1; copy <= kMostCopies; ++copy) {
    const std::filesystem::path path = folder / export_file_name(stem, extension, now, copy);
    auto created = platform::create_new_file(path, bytes, kFileMode);
    // An error ends the search, while a false answer means the name is taken and the next number
    // is tried: after two files of one second comes "Hardware 2026-03-05 142210 (3).json".
    if (!created) return util::fail(kExportNotWritten);
    if (*created) return util::lossy_utf8(path.string());
  }
  return util::fail(kExportNotWritten);
}

util::Result<std::string> write_export_file(std::string_view stem, std::string_view extension, std::string_view bytes,
                                            const util::Clock& clock) {
  UTIL_ASSIGN_OR_RETURN(auto folder, databackup::exports_folder());
  return write_export_file_in(folder, stem, extension, bytes, clock);
}

}  // namespace devices
