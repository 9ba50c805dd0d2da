// File: devices/rows.h
//
// The hardware list: one row (`DeviceRow`) per saved device with its live status, its seal state,
// its legal-for-trade label, the roles it holds and where it is reached. `device_list` answers the
// whole list; `device_save` answers the row of the device it saved. Building a row changes nothing.
//
// Thread-safety: any thread; the Reader's lock (status) and the store's lock (seal) are taken one
// after the other, never together.
//
//   nlohmann::ordered_json list = devices::device_list(app);
//   nlohmann::ordered_json row = devices::device_row(app, device, saved).serialize();
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "devices/change.h"
#include "scale/config.h"
#include "scale/runner.h"
#include "scale/seal.h"

namespace devices {

inline constexpr std::string_view kSimulatorLabel = "SIMULATOR \u2014 not legal for trade";
inline constexpr std::string_view kLegalLabel = "Legal for trade";
inline constexpr std::string_view kNotLegalLabel = "NOT legal for trade";

struct DeviceRow {
  scale::config::DeviceConfig config;
  std::optional<scale::runner::DeviceStatus> status;  // none when the Reader runs no such device
  scale::DeviceSeal seal;
  std::string legal_label;
  bool primary = false;
  bool prep = false;
  bool ticket_printer = false;
  bool auto_print = false;
  std::string location;

  // Keys config, status, seal, legal_label, primary, prep, ticket_printer, auto_print, location.
  nlohmann::ordered_json serialize() const;
};

// Where the device is reached, as the list shows it.
std::string location_text(const scale::config::DeviceConfig& device);

// "SIMULATOR — not legal for trade", "Legal for trade" or "NOT legal for trade".
std::string_view legal_label(const scale::config::DeviceConfig& device);

// The row of `device`, one of `devices` (which gives the role flags). Never fails.
DeviceRow device_row(const lib::App& app, const scale::config::DeviceConfig& device,
                     const scale::config::DevicesConfig& devices);

// {"devices": rows, "primary_scale", "manual_ports", "unreadable": count, "os": "linux"}.
nlohmann::ordered_json device_list(const lib::App& app);

}  // namespace devices
