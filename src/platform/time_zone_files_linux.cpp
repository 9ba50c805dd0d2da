#include "platform/time_zone_files.h"

#include <filesystem>
#include <string>

#include "platform/file_io.h"

namespace platform {
namespace {

const std::filesystem::path kLocalZone = "/etc/localtime";
const std::filesystem::path kZoneFolder = "/usr/share/zoneinfo";

// A relative path of plain names only, so that the file stays inside the zone folder.
bool is_zone_name(std::string_view name) {
  if (name.empty()) return false;
  const std::filesystem::path path(name);
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

util::Result<std::string> local_zone_file() { return read_file(kLocalZone); }

util::Result<std::string> zone_file(std::string_view name) {
  if (!is_zone_name(name)) return util::fail("\"" + std::string(name) + "\" is not the name of a time zone");
  return read_file(kZoneFolder / name);
}

}  // namespace platform
