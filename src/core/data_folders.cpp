/*
 * Turns stored names and settings into absolute paths under the console's data folder, and builds
 * the JSON object by which the console names itself. stored_file_path and files_folder both start
 * from data_folder, which creates missing folders, and pass its failure on. They check the
 * relative name before joining it, because joining an absolute path would discard the folder in
 * front. org_folder and console_identity read last_device from the settings and fall back to a
 * default instead of failing.
 */
#include "core/data_folders.h"

#include <system_error>

#include "core/relative_names.h"
#include "core/station_config.h"
#include "json/write.h"
#include "platform/file_io.h"
#include "util/text.h"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnknownOrg = "unknown";

// The organisation id as a folder name; none when it cannot name a folder.
std::optional<std::string> org_id_text(const nlohmann::json& org_id) {
  std::string text;
  if (org_id.is_number()) {
    text = json::canonical(org_id);
  } else if (org_id.is_string()) {
    text = std::string(util::trim_white_space(org_id.get_ref<const std::string&>()));
  } else {
    return std::nullopt;
  }
  // Checked after trimming, so the text " 7 " and the number 7 both give the folder name "7".
  if (!is_plain_name(text)) return std::nullopt;
  return text;
}

}  // namespace

util::Result<fs::path> data_folder(const AppHandle& app) {
  auto folder = app.app_data_folder();
  if (!folder) return util::fail("The console's data folder could not be found.");
  // Private to the user, the folder itself also when an older version made it readable to others.
  if (!platform::create_private_folder(*folder) || !platform::create_private_folder(*folder / "storage"))
    return util::fail("The console's data folder could not be created.");
  return *folder;
}

util::Result<fs::path> stored_file_path(const AppHandle& app, std::string_view stored_name) {
  auto folder = data_folder(app);
  if (!folder) return folder;
  if (!is_safe_relative_path(stored_name)) return util::fail("The saved file's name is not valid.");
  // The prefix stays in the path: "orgs/7/a.jpg" becomes storage/orgs/7/a.jpg, while "a.jpg"
  // becomes photos/a.jpg.
  const bool below_storage = stored_name.size() >= 5 && stored_name.starts_with("orgs/");
  return *folder / (below_storage ? "storage" : "photos") / fs::path(stored_name);
}

std::string org_folder(const StationConfig& settings) {
  std::optional<std::string> id;
  if (settings.last_device && settings.last_device->is_object()) {
    auto org_id = settings.last_device->find("org_id");
    if (org_id != settings.last_device->end()) id = org_id_text(*org_id);
  }
  return "orgs/" + id.value_or(std::string(kUnknownOrg));
}

std::string org_folder(const AppHandle& app) { return org_folder(StationConfig::load(app)); }

util::Result<fs::path> files_folder(const AppHandle& app, std::string_view relative_folder) {
  auto folder = data_folder(app);
  if (!folder) return folder;
  if (!is_safe_relative_path(relative_folder)) return util::fail("The files could not be saved on this PC.");
  // Goes below storage whatever the prefix, so only files in folders under "orgs/" can be found
  // again through stored_file_path.
  const fs::path files = *folder / "storage" / fs::path(relative_folder);
  if (!platform::create_private_folder(files)) return util::fail("The files could not be saved on this PC.");
  return files;
}

nlohmann::json console_identity(const StationConfig& settings) {
  static constexpr std::pair<const char*, const char*> kMembers[] = {
      {"console", "name"},
      {"console_id", "device_id"},
      {"organization", "organization"},
      {"organization_name", "organization_name"},
  };
  nlohmann::json identity = nlohmann::json::object();
  for (const auto& [member, source] : kMembers) {
    // Set before the checks, so the member is present as null even when last_device is missing, is
    // not an object or lacks the source.
    identity[member] = nullptr;
    if (!settings.last_device || !settings.last_device->is_object()) continue;
    if (auto found = settings.last_device->find(source); found != settings.last_device->end())
      identity[member] = *found;
  }
  return identity;
}

nlohmann::json console_identity(const AppHandle& app) { return console_identity(StationConfig::load(app)); }

}  // namespace core
