// The station settings: `station.json` in the per-user config folder, the settings that belong to
// this PC rather than to the organization's server.
//
// The settings are not cached: every reader reads the file again, and every change is a
// read-modify-write of the whole document. Before setup registers core::KeptSettings, a file that
// is missing, is not a regular file of at most kMaxSettingsBytes, or breaks any reading rule counts
// as all defaults; after it, such a file gives the settings read last instead, and a damaged one
// is set aside (core/station_config_kept.h). The first save over a damaged file keeps a copy of it
// first (kDamagedInfix). The device token (`auth_code`) is never written to the file;
// it lives in the key store entry `device-token`.
//
// Thread-safety: one process-wide lock serialises every save and every `update`; a read needs no
// lock, because the file is always replaced whole (written beside it, flushed and renamed). Use
// `update` for a read-modify-write, so two changes never overwrite each other:
//
//   UTIL_RETURN_IF_ERROR(core::StationConfig::update(app, [&](core::StationConfig& settings) {
//     settings.station_stage = stage;
//     return util::ok();
//   }));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/key_store.h"
#include "util/result.h"

namespace core {

// One weighbridge camera: where it looks from and the capture mode chosen for it.
struct CameraSpot {
  std::string position;  // names the photo this spot takes
  std::string camera;    // the camera's identifier as the camera list reports it
  std::uint32_t width = 0;   // frame width, pixels
  std::uint32_t height = 0;  // frame height, pixels
  std::uint32_t fps = 0;     // frames per second
  std::string format;        // the mode's pixel format name

  friend bool operator==(const CameraSpot&, const CameraSpot&) = default;
};

struct WeighbridgeSettings {
  std::vector<CameraSpot> cameras;

  friend bool operator==(const WeighbridgeSettings&, const WeighbridgeSettings&) = default;
};

struct StationConfig {
  std::optional<std::string> server;         // the server's base address; none: the product default
  std::optional<std::string> serial_port;    // older settings, read only by the device migration
  std::optional<std::uint32_t> baud_rate;    // older settings
  std::vector<std::string> extra_ports;      // older settings
  std::optional<KeyStoreKind> keystore;      // none: not chosen yet
  nlohmann::json devices;                    // the device list, kept as it is; null when none
  std::optional<nlohmann::json> last_device;  // the server's description of this console
  WeighbridgeSettings weighbridge;
  std::optional<std::string> station_stage;
  std::optional<std::vector<std::string>> tools;  // none: the default list
  std::optional<std::string> auth_code;           // the device token; never written to the file

  // Not in the file: `load` could not read `device-token` (the key store failed; the entry may
  // exist). While set, a save with `auth_code` none leaves the stored token alone rather than
  // removing a pairing nobody asked to end. `forget_device_token` clears it.
  bool device_token_unread = false;

  // Ends the pairing on purpose (disconnect, a refusal by the server): the next
  // `save_with_token` removes the stored token even when `load` could not read it.
  void forget_device_token() {
    auth_code.reset();
    device_token_unread = false;
  }

  friend bool operator==(const StationConfig&, const StationConfig&) = default;

  // The settings as the file holds them (or the kept ones, see above), without the key store;
  // never fails. Takes the settings lock. Only setup and `load` call it.
  static StationConfig read(const AppHandle& app);

  // The settings with `auth_code` from the key store's `device-token` when the file has none; a
  // code found in the file is put into the key store first and then left out of the file. Never
  // fails: key-store failures leave `auth_code` as it was (and set `device_token_unread`).
  static StationConfig load(const AppHandle& app);

  // Writes every field but `auth_code`; the key store is not touched. Fails with the settings
  // folder's sentence or "The console's settings could not be saved.".
  [[nodiscard]] static util::Status save(const AppHandle& app, const StationConfig& settings);

  // Brings `device-token` in line with `settings.auth_code` (put when it differs, remove when the
  // code is gone), then saves. Fails with "The console's key store is not ready.", the key
  // store's sentence (nothing written) or the save's sentence.
  [[nodiscard]] static util::Status save_with_token(const AppHandle& app, const StationConfig& settings);

  // Loads, lets `change` edit the settings and saves them with the token, all under the settings
  // lock. A failure of `change` is given back and nothing is saved.
  // REQUIRES: `change` does not call `read`, `load`, `save`, `save_with_token` or `update` (the
  // lock is not recursive).
  [[nodiscard]] static util::Status update(const AppHandle& app,
                                           const std::function<util::Status(StationConfig&)>& change);

  // Removes the temporary files a save that was cut short left beside `station.json`
  // ("station.json." and six letters or digits). Setup calls it once, while it holds the data
  // folder's lock, so no save of another console is in progress.
  static void remove_leftover_temporaries(const AppHandle& app);

  // Setup's first save of the key-store kind it chose: a device token found in the file is put
  // into `store` first (its failure is given back and nothing is saved), then the settings are
  // saved with `keystore` set and without the token. `settings` is changed to match.
  [[nodiscard]] static util::Status save_key_store_choice(const AppHandle& app, StationConfig& settings,
                                                          const KeyStore& store);
};

// The most bytes `station.json` may hold; a longer file reads as the defaults.
inline constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;

// A save keeps a file that exists but breaks a reading rule beside it, named "station.json",
// this infix and the UTC time of the save ("station.json.damaged-2026-03-01T081530Z"), before
// writing over it; it logs one line saying so. A damaged file that cannot be copied is not written
// over: the save fails with "The console's settings could not be saved.".
inline constexpr std::string_view kDamagedInfix = ".damaged-";

// The path of `station.json`; creates the settings folder. Fails with
// "The console's settings folder could not be found." or "... could not be created.".
[[nodiscard]] util::Result<std::filesystem::path> station_config_path(const AppHandle& app);

// The settings from the text of `station.json`; none when any reading rule is broken.
std::optional<StationConfig> parse_station_config(std::string_view text);

// The text of `station.json` for `settings`: pretty-printed, in the file's member order, without
// `auth_code`.
std::string station_config_text(const StationConfig& settings);

}  // namespace core
