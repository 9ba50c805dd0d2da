/*
 * Imports device records from a signed file in the exports folder and adds them to the saved
 * devices. The bytes pass through file_bytes, signing::open and devices_of before any record is
 * looked at. All records are adjusted and validated before the single update, so one bad record
 * means none is added. An audit entry follows once the update has succeeded.
 */
#include "devices/device_import.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "databackup/exports_folder.h"
#include "json/read.h"
#include "operators/access.h"
#include "platform/file_io.h"
#include "scale/config_json.h"
#include "scale/devices_document.h"
#include "scale/validate.h"
#include "signing/envelope.h"
#include "util/uuid.h"

namespace devices::device_import {
namespace {

namespace fs = std::filesystem;
using scale::config::DeviceConfig;

// The payload's `devices` as device records (a missing member reads as null, which is refused).
util::Result<std::vector<DeviceConfig>> devices_of(const nlohmann::json& payload) {
  // find is called only on an object; for other payloads the placeholder end() is never
  // dereferenced, as the next line refuses them first.
  const auto found = payload.is_object() ? payload.find("devices") : payload.end();
  if (!payload.is_object() || found == payload.end() || !found->is_array()) return util::fail(kDevicesUnreadable);
  std::vector<DeviceConfig> devices;
  for (const auto& element : *found) {
    auto device = json::read_value<DeviceConfig>(element);
    // One unreadable record refuses the whole list, so a partly read file never reaches the
    // import.
    if (!device) return util::fail(kDevicesUnreadable);
    devices.push_back(*std::move(device));
  }
  return devices;
}

// The file's bytes from the exports folder.
util::Result<std::string> file_bytes(std::string_view file) {
  // Checked before the folder is joined with the name, because a separator or ".." could lead the
  // path out of the exports folder.
  if (!is_bare_file_name(file)) return util::fail(kChooseFromExports);
  UTIL_ASSIGN_OR_RETURN(auto folder, databackup::exports_folder());
  const fs::path path = folder / fs::path(std::string(file));
  // Its metadata first: a name whose metadata cannot be read, for whatever reason, is not found.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return util::fail(kNotFound);
  if (fs::is_regular_file(status)) {
    // Refuses an oversized file before reading it. If the size cannot be had, the read decides,
    // and it gets the same limit because the file may have grown in between.
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > kMostBytes) return util::fail(kTooLarge);
  }
  auto bytes = platform::read_regular_file(path, kMostBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      case platform::ReadError::Kind::missing: return util::fail(kNotFound);
      case platform::ReadError::Kind::too_large: return util::fail(kTooLarge);
      default: return util::fail(kUnreadable);
    }
  }
  return std::move(*bytes);
}

}  // namespace

// Refuses both slash kinds on every platform, and ".." anywhere: "scales.json" passes, while
// "sub/scales.json" and "a..b.json" do not.
bool is_bare_file_name(std::string_view file) {
  return !file.empty() && file.find('/') == std::string_view::npos && file.find('\\') == std::string_view::npos &&
         file.find("..") == std::string_view::npos;
}

util::Result<std::size_t> read(const core::AppHandle& app, vehicle::Store& store, operators::Operators& ops,
                               const core::ConsoleSigningKey& key, std::string_view file, std::string_view reason,
                               const std::optional<std::string>& approval) {
  // The approval comes before any file access, so a refused caller learns nothing about which
  // files exist.
  UTIL_ASSIGN_OR_RETURN(auto change, operators::require_settings_approval(store, ops, reason, approval));
  UTIL_ASSIGN_OR_RETURN(auto bytes, file_bytes(file));
  const std::string own_key = signing::to_hex(key.public_key());
  UTIL_ASSIGN_OR_RETURN(auto opened, signing::open(bytes, signing::kDevices, own_key));
  auto devices = devices_of(opened.payload);
  if (!devices) return util::fail(devices.error());

  for (DeviceConfig& device : *devices) {
    // A fresh id keeps an imported device apart from saved ones. Importing the same file twice
    // therefore adds its devices twice instead of replacing them.
    device.id = util::uuid_v4();
    device.serial.fingerprint.reset();
    // Imported devices are saved switched off, whatever the file says, and nothing here starts
    // them or gives them a role.
    device.enabled = false;
    // Validated after the changes above, so the check sees the record as it will be saved. The
    // device name in front tells which record of the file was refused.
    const auto problems = scale::config::validate_device(device);
    if (!problems.empty()) return util::fail(fmt::format("{}: {}", device.name, scale::config::join_problems(problems)));
  }
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](scale::config::DevicesConfig& document) {
    document.devices.insert(document.devices.end(), devices->begin(), devices->end());
    return util::ok();
  }));

  nlohmann::json recorded = nlohmann::json::object();
  // One entry covers the whole import, with the count instead of single ids. A file with an empty
  // device list is recorded too, with 0.
  recorded["devices"] = devices->size();
  recorded["from_this_console"] = opened.from_this_console;
  recorded["signer"] = opened.signer;
  store.audit({.action = "import.devices",
               .actor = change.actor(),
               .approver_id = change.approver_id,
               .reason = std::string(reason),
               .new_value = std::move(recorded)});
  return devices->size();
}

}  // namespace devices::device_import
