// File: scale/config.h
//
// The device record (`DeviceConfig`) and the devices document (`DevicesConfig`): every piece of
// hardware the console talks to (weighbridge scales, weigh scales, other serial devices, ticket
// printers), kept as the value of `devices` in `station.json`. This header holds the records and
// what a record derives; reading and writing are in scale/config_json.h, the document's loading
// and saving in scale/devices_document.h, the checks in scale/validate.h, the protected view and
// the hashes in scale/config_hash.h.
//
// Thread-safety: plain values; a copy holds copies of every field and refers to no shared state.
// Units: times in milliseconds; weights in the device's unit.
//
//   scale::config::DeviceConfig device = scale::config::migrated_device("COM4", 9600);
//   if (device.legal_for_trade()) ...
//   std::optional<std::string> profile = device.weigh_profile_id();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brv_weigh/decimal.h"
#include "scale/printer_settings.h"
#include "scale/normalize.h"
#include "scale/serial_config.h"
#include "scale/simulator.h"

namespace scale::config {

// The version a new devices document carries.
inline constexpr std::uint32_t SCHEMA_VERSION = 1;

// The id of the built-in simulator's protocol profile.
inline constexpr std::string_view SIMULATOR_PROFILE = "dravenley-simulator";

// `scale` is a weighbridge (the name predates weigh scales); `weigh_scale` a platform or bench
// scale; `generic` another serial device; `printer` an ESC/POS receipt printer.
enum class DeviceType : std::uint8_t { scale, weigh_scale, generic, printer };
// `usb_printer` and `os_printer` are for printers only.
enum class Connection : std::uint8_t { serial, simulator, tcp, usb_printer, os_printer };
// What the serial port is physically, for the record; every link is opened as a serial port.
enum class Link : std::uint8_t { rs232, rs422, rs485, usb_serial, bluetooth };
enum class TcpProtocol : std::uint8_t { tcp, udp };

std::string_view name(DeviceType type);
std::string_view name(Connection connection);
std::string_view name(Link link);
std::string_view name(TcpProtocol protocol);

// True for `scale` and `weigh_scale`: read through a protocol profile, may be legal for trade.
bool is_scale(DeviceType type);

// Network settings; every key is required when `tcp` is given.
struct TcpConfig {
  std::string host;  // IP address or name
  std::uint16_t port = 0;
  TcpProtocol protocol = TcpProtocol::tcp;
  std::uint32_t connect_timeout_ms = 0;
  std::uint32_t read_timeout_ms = 0;
  bool keepalive = false;
};

// Reconnection back-off.
struct ReconnectConfig {
  std::uint64_t initial_ms = 1000;
  std::uint64_t max_ms = 30000;
  std::optional<std::uint32_t> max_attempts;  // none: keep trying for ever
};

// Legal-for-trade settings. Only `legal_for_trade` takes part in a decision; the others are
// recorded and protected.
struct LegalConfig {
  bool legal_for_trade = false;
  std::optional<std::string> jurisdiction;
  std::optional<brv_weigh::Decimal> min;
  std::optional<brv_weigh::Decimal> max;
  std::optional<brv_weigh::Decimal> e;  // the verification scale interval
};

struct DeviceConfig {
  std::string id;    // required
  std::string name;  // required
  DeviceType device_type = DeviceType::scale;
  bool enabled = true;
  Connection connection = Connection::serial;
  Link link = Link::rs232;
  SerialConfig serial;
  std::optional<TcpConfig> tcp;
  std::optional<simulator::SimulatorConfig> simulator;
  std::optional<std::string> weigh_profile;  // the protocol profile id chosen for the device
  std::optional<std::uint8_t> implied_decimals;  // at most 6 to pass the checks
  std::optional<normalize::Unit> unit;
  normalize::NormalizeConfig normalize;
  ReconnectConfig reconnect;
  LegalConfig legal;
  std::optional<scale::config::PrinterSettings> printer;

  // The protocol profile the device is read with: none for a printer, SIMULATOR_PROFILE on the
  // simulator connection, else `weigh_profile`.
  std::optional<std::string> weigh_profile_id() const;

  // True only for a scale or weigh scale on the serial connection marked legal for trade.
  bool legal_for_trade() const;

  // The settings that decide the recorded weight, as a JSON object (scale/config_hash.cpp).
  nlohmann::json protected_view() const;
};

// The devices document.
struct DevicesConfig {
  std::uint32_t schema_version = SCHEMA_VERSION;
  std::vector<DeviceConfig> devices;         // in saved order
  std::optional<std::string> primary_scale;  // the Weighbridge screen's device
  std::optional<std::string> prep_scale;     // Material Preparation's weigh scale
  std::optional<std::string> ticket_printer;
  bool auto_print = false;
  std::vector<std::string> manual_ports;  // typed in by hand
  // Entries that failed to read or to pass the checks, held exactly as they were.
  std::vector<nlohmann::json> unreadable;

  // Reads `devices` of the station settings; never fails (scale/devices_document.cpp).
  static DevicesConfig from_value(const nlohmann::json& value);

  // The first device whose id equals `id` exactly, or null.
  const DeviceConfig* device(std::string_view id) const;
  DeviceConfig* device(std::string_view id);
  // The device `primary_scale` names, or null.
  const DeviceConfig* primary() const;
};

// The device the console's old scale settings describe: a scale named "Scale" on `port` (empty
// when none) at `baud`, 8N1, enabled exactly when a port is given, with a new random UUID v4 id.
DeviceConfig migrated_device(const std::optional<std::string>& port, std::uint32_t baud);

}  // namespace scale::config
