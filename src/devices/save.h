// File: devices/save.h
//
// Adding, changing and removing saved devices. Each checks the device and the caller, writes the
// whole devices document back under the station settings lock, records one audit entry, points
// the screens at their saved scales again and brings the running device in line: a saved device
// that runs is restarted with its new settings (or stopped when it is now switched off); a
// removed device is stopped before its entry goes.
//
// One device per port: a serial device cannot be saved on a port another saved serial device uses.
// Two port names are one port when their texts are equal or when both name the same device node
// once symbolic links are resolved (a /dev/serial/by-id alias and the /dev/ttyUSB0 it points at).
//
// Thread-safety: any thread. Stopping and starting wait for the device thread to end and its port
// to close; no lock of the store or the settings is held meanwhile. Not to be called from a device
// listener. Lock order: the station settings lock (the whole load-check-save of device_save), then
// the vehicle::Store lock inside the caller's check; never the other way round.
//
//   auto row = devices::device_save(app, device, {reason, approval});   // the saved row
//   UTIL_RETURN_IF_ERROR(devices::device_delete(app, id, {reason, approval}));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devices/change.h"
#include "devices/rows.h"
#include "scale/config.h"

namespace devices {

inline constexpr std::string_view kSimulatorNeverLegal = "A simulator can never be legal for trade.";
inline constexpr std::string_view kProfileNotHere = "That protocol profile is not on this console. Choose another one.";

// True when the two port names are one port: equal texts, or one device node after resolving.
bool same_port(std::string_view a, std::string_view b);

// Saves `device` (a new id for a blank one; replaces the first entry with its id, else appends)
// and answers its row. Refusals, in order: kSimulatorNeverLegal; the device checks joined by a
// space; kMissingProfile; kProfileNotHere; "{port} is already used by {name}. Each port can have
// one device." (between serial devices only, and never for a blank port); the guard (a Console
// Admin when the protected view is unchanged, else the settings-change guard); the settings save's
// sentence.
[[nodiscard]] util::Result<DeviceRow> device_save(const kernel::App& app, scale::config::DeviceConfig device,
                                                  const ChangeRequest& request);

// Removes every entry with `id` and the roles that name it, after stopping the device.
// Refusals: the settings-change guard, "That hardware entry was not found.", the save's sentence
// (the device then stays stopped).
[[nodiscard]] util::Status device_delete(const kernel::App& app, const std::string& id, const ChangeRequest& request);

}  // namespace devices
