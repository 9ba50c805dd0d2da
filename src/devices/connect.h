// File: devices/connect.h
//
// Connecting and disconnecting a saved device by hand, its raw monitor (the bytes it sent and the
// console's notes about its line), the check of serial settings before they are saved, and the
// serial ports a device can be set to. Nothing here changes the saved settings or the audit log.
//
// Thread-safety: any thread. Connecting and disconnecting wait until the device's earlier thread
// has ended and its port is closed; not to be called from a device listener.
//
//   UTIL_RETURN_IF_ERROR(devices::device_connect(app, id));   // progress comes as device-status
//   nlohmann::ordered_json entries = devices::device_monitor(app, id, since_seq);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "devices/change.h"
#include "scale/serial_config.h"

namespace devices {

inline constexpr std::string_view kPrinterNotConnected =
    "A printer is reached only when something is printed. Use Test Print to check it.";

// Starts the saved device (switched on or not) on its saved settings for anyone signed in.
// Refusals: require_operator's sentences, "That hardware entry was not found.",
// kPrinterNotConnected. A device that cannot be opened is no refusal: its status tells.
[[nodiscard]] util::Status device_connect(const kernel::App& app, const std::string& id);

// Stops the device for anyone signed in; a device that is not running is no error.
[[nodiscard]] util::Status device_disconnect(const kernel::App& app, const std::string& id);

// The running device's raw-monitor entries with `seq` above `since`, oldest first; empty when it
// is not running.
nlohmann::ordered_json device_monitor(const kernel::App& app, const std::string& id, std::uint64_t since);

// Empties the running device's raw monitor; its numbering goes on.
void device_monitor_clear(const kernel::App& app, const std::string& id);

// Every issue of the serial settings as {field, message}, in check order; empty when usable.
nlohmann::ordered_json validate_serial(const scale::config::SerialConfig& serial);

// The serial ports to offer, with the typed-in ports of the saved devices, sorted by path.
nlohmann::ordered_json ports_list(const kernel::App& app);

}  // namespace devices
