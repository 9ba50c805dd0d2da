#include "core/station_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/station_config_damage.h"
#include "core/station_config_kept.h"
#include "platform/file_io.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeviceToken = "device-token";

// The one lock of `station.json`: every save and every read-modify-write holds it.
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

KeyBytes utf8_bytes(const std::string& text) { return KeyBytes(text.begin(), text.end()); }

// The stored code, when the key store gives one that is UTF-8 text.
struct StoredToken {
  std::optional<std::string> code;
  bool read_failed = false;  // the key store failed, so an entry may exist
};

StoredToken stored_token(const KeyStore& store) {
  auto value = store.get(kDeviceToken);
  if (!value) return {std::nullopt, true};
  if (!*value) return {};
  std::string text((*value)->begin(), (*value)->end());
  if (!util::is_valid_utf8(text)) return {};
  return {std::move(text)};
}

// The file's text when it is a regular file of readable size, else none.
std::optional<std::string> settings_text(const fs::path& path) {
  auto bytes = platform::read_regular_file(path, kMaxSettingsBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A file that reads as the defaults only because it is damaged would be lost at the first save:
// keep its bytes beside it under a name with the time, and say so once. False when it is damaged
// and no copy could be made: then it must not be written over.
bool keep_damaged_file(const fs::path& path) {
  const auto text = settings_text(path);
  if (!text || (util::is_valid_utf8(*text) && parse_station_config(*text))) return true;
  std::string stamp = util::rfc3339_seconds(util::system_clock().now());
  std::erase(stamp, ':');
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path kept = path;
    kept += std::string(kDamagedInfix) + stamp + (attempt == 0 ? "" : fmt::format("-{}", attempt));
    auto created = platform::create_new_file(kept, *text, 0600);
    if (!created) break;
    if (*created) {
      util::log_line("station settings: {} could not be read and was kept as {} before being saved over",
                     path.string(), kept.filename().string());
      return true;
    }
  }
  util::log_line("station settings: {} could not be read, and no copy of it could be kept", path.string());
  return false;
}

util::Status save_locked(const AppHandle& app, const StationConfig& settings) {
  const std::string text = station_config_text(settings);
  // Never written in a form the file's own reader would refuse: that would lose every setting at
  // the next start. The old file stays.
  if (!util::is_valid_utf8(text) || !parse_station_config(text)) {
    util::log_line("station settings: the new text would not read back, so the file was left as it was");
    return util::fail("The console's settings could not be saved.");
  }
  UTIL_ASSIGN_OR_RETURN(auto path, station_config_path(app));
  if (!keep_damaged_file(path) || !platform::replace_file(path, text, 0600))
    return util::fail("The console's settings could not be saved.");
  return {};
}

// After the start, a file that cannot be used gives the settings read last, never the built-in
// ones: the device token must not go to a server the file never named. A damaged file is set
// aside as at the start; the sentence goes to the station state (and once to stderr).
StationConfig kept_instead(const AppHandle& app, KeptSettings& kept, const fs::path& path, bool missing) {
  std::optional<std::string> sentence;
  bool told = false;  // set_aside_damaged_settings logs its own line
  if (missing) {
    // Set aside by an earlier read, or removed: the problem already told stands.
    if (kept.problem() || kept.last_good() == StationConfig{}) return kept.last_good();
    sentence = fmt::format("The station settings file {} is missing, so the console kept the settings it was using.",
                           path.string());
  } else {
    sentence = set_aside_damaged_settings(app, SettingsMoment::running);
    told = sentence.has_value();
    if (!sentence) {
      sentence = fmt::format("The station settings file {} could not be read, so the console kept the settings it was "
                             "using.",
                             path.string());
    }
  }
  if (kept.problem() != sentence) {
    if (!told) util::log_line("station settings: {}", *sentence);
    kept.set_problem(util::lossy_utf8(*sentence));
  }
  return kept.last_good();
}

StationConfig read_locked(const AppHandle& app) {
  const auto kept = app.kept_settings();
  auto path = station_config_path(app);
  if (!path) return kept ? kept->last_good() : StationConfig{};
  auto bytes = platform::read_regular_file(*path, kMaxSettingsBytes);
  if (bytes && util::is_valid_utf8(*bytes)) {
    if (auto settings = parse_station_config(*bytes)) {
      if (kept) kept->remember(*settings);
      return *std::move(settings);
    }
  }
  if (!kept) return {};
  const bool missing = !bytes && bytes.error().kind == platform::ReadError::Kind::missing;
  return kept_instead(app, *kept, *path, missing);
}

StationConfig load_locked(const AppHandle& app) {
  StationConfig settings = read_locked(app);
  auto store = app.key_store();
  if (!store) return settings;
  if (!settings.auth_code) {
    StoredToken stored = stored_token(*store);
    settings.auth_code = std::move(stored.code);
    settings.device_token_unread = stored.read_failed;
    return settings;
  }
  // A code an older version wrote into the file: into the key store first, then out of the file.
  if (store->put(kDeviceToken, utf8_bytes(*settings.auth_code))) (void)save_locked(app, settings);
  return settings;
}

util::Status save_with_token_locked(const AppHandle& app, const StationConfig& settings) {
  auto store = app.key_store();
  if (!store) return util::fail("The console's key store is not ready.");
  if (settings.auth_code) {
    const StoredToken stored = stored_token(*store);
    if (stored.code != settings.auth_code)
      UTIL_RETURN_IF_ERROR(store->put(kDeviceToken, utf8_bytes(*settings.auth_code)));
  } else if (!settings.device_token_unread) {
    if (stored_token(*store).code) UTIL_RETURN_IF_ERROR(store->remove(kDeviceToken));
  }
  return save_locked(app, settings);
}

}  // namespace

util::Result<fs::path> station_config_path(const AppHandle& app) {
  auto folder = app.app_config_folder();
  if (!folder) return util::fail("The console's settings folder could not be found.");
  if (!platform::create_private_folder(*folder)) return util::fail("The console's settings folder could not be created.");
  return *folder / "station.json";
}

StationConfig StationConfig::read(const AppHandle& app) {
  std::lock_guard lock(settings_mutex());
  return read_locked(app);
}

StationConfig StationConfig::load(const AppHandle& app) {
  std::lock_guard lock(settings_mutex());
  return load_locked(app);
}

util::Status StationConfig::save(const AppHandle& app, const StationConfig& settings) {
  std::lock_guard lock(settings_mutex());
  return save_locked(app, settings);
}

util::Status StationConfig::save_with_token(const AppHandle& app, const StationConfig& settings) {
  std::lock_guard lock(settings_mutex());
  return save_with_token_locked(app, settings);
}

util::Status StationConfig::update(const AppHandle& app, const std::function<util::Status(StationConfig&)>& change) {
  std::lock_guard lock(settings_mutex());
  StationConfig settings = load_locked(app);
  UTIL_RETURN_IF_ERROR(change(settings));
  return save_with_token_locked(app, settings);
}

void StationConfig::remove_leftover_temporaries(const AppHandle& app) {
  auto folder = app.app_config_folder();
  if (!folder) return;
  std::lock_guard lock(settings_mutex());
  std::error_code error;
  for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    // A save's temporary file: the settings file's name, a dot and six letters or digits.
    const std::string name = it->path().filename().string();
    constexpr std::string_view kPrefix = "station.json.";
    if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) continue;
    if (!std::all_of(name.begin() + kPrefix.size(), name.end(), [](unsigned char c) { return std::isalnum(c); }))
      continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

util::Status StationConfig::save_key_store_choice(const AppHandle& app, StationConfig& settings,
                                                  const KeyStore& store) {
  std::lock_guard lock(settings_mutex());
  if (settings.auth_code) UTIL_RETURN_IF_ERROR(store.put(kDeviceToken, utf8_bytes(*settings.auth_code)));
  settings.keystore = store.kind();
  settings.auth_code.reset();
  return save_locked(app, settings);
}

}  // namespace core
