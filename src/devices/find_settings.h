// File: devices/find_settings.h
//
// Find Settings: for a serial scale whose line settings and protocol are unknown, the Console
// Admin picks its port and `find_settings` listens there at 24 fixed serial settings with the
// weighing library's settings detection, matching what arrives against the shared registry's
// profiles (drafts left out). It answers which setting and profile fit, how sure the console is and an
// example reading, and records `device.settings_found`; it saves no device. A running device that
// reads the port for the device being set up (`deviceId`) is stopped for the search and started
// again afterwards, whatever the outcome.
//
// Only a port that port discovery lists (with the typed-in ports of the devices document) or that
// a saved device names is opened.
//
// The answer object, keys in this order: `confidence` ("clear", "needs_confirmation",
// "ambiguous" or "unknown"), `example` ({device_stability, stable, unit, value} or null), `found`,
// `message`, `profile_id`, `profile_name`, `settings` ({baud_rate, data_bits, parity, stop_bits}
// or null).
//
// Thread-safety: the command runs on the task pool and waits for the detection, which blocks a
// thread of the blocking pool for up to DETECTION_TOTAL_MS.
//
//   auto report = brv_weigh::detection::detect_settings(*registry, find_settings_candidates(),
//                                                       find_settings_options(), stream);
//   nlohmann::ordered_json answer = settings_answer(*report, *profiles.current());
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brv_weigh/detection/options.h"
#include "brv_weigh/detection/report.h"
#include "brv_weigh/protocol/registry.h"
#include "kernel/dispatcher.h"

namespace devices {

// The longest the whole detection listens, in milliseconds.
inline constexpr std::uint64_t DETECTION_TOTAL_MS = 60'000;

inline constexpr std::string_view kChoosePort = "Choose the port the scale is plugged into first.";
inline constexpr std::string_view kNeedsConfirmation = "A draft profile fits. Check the readings before saving.";
inline constexpr std::string_view kAmbiguous =
    "More than one profile fits what the scale sends. Check the readings before saving.";
inline constexpr std::string_view kNothingCame =
    "Nothing came from the scale. Check the cable and that the scale is on and set to send.";
inline constexpr std::string_view kNoProfileReadsIt =
    "The scale sends data, but no profile here understands it. Import a profile for it.";

// The settings tried, in order: the baud rates 9600, 19200, 4800, 2400, 38400, 57600, 115200,
// 1200, each as 8N1, 7E1 and 7O1; one stop bit and no flow control throughout.
std::vector<brv_weigh::protocol::SerialSettings> find_settings_candidates();

// The detection options of Find Settings, with a cancel flag of its own that nothing raises.
brv_weigh::detection::DetectionOptions find_settings_options();

// {"baud_rate", "data_bits", "parity", "stop_bits"}
nlohmann::ordered_json settings_json(const brv_weigh::protocol::SerialSettings& settings);

// The answer for a finished detection; profile names are looked up in `names`.
nlohmann::ordered_json settings_answer(const brv_weigh::detection::DetectionReport& report,
                                       const brv_weigh::protocol::Registry& names);

void register_find_settings(kernel::Dispatcher& dispatcher);

}  // namespace devices
