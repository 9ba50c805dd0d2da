// File: scale/config_json.h
//
// Reading and writing of the device settings records (scale/config.h) by the console's settings
// record rules:
// - keys matched exactly; keys not listed are ignored (and dropped by the next write);
// - an absent key takes its default; `null` is accepted only for optional values; a required key
//   (`id`, `name`, every key of `tcp`, the first three of `rs485`, both of `indicator`) must be there;
// - integers within their width (no fraction, no exponent, no sign); decimal numbers only as JSON
//   strings in plain or scientific notation, bounded to the decimal type (a mantissa below 2^96,
//   at most 28 places), so "1e999999999" is refused rather than expanded;
// - enumerations as their exact lower-case names;
// - anything refused inside a record refuses the whole record, with the JSON reader's text.
//
// Writing gives every key; a value that is none is `null`, except `weigh_profile`, which is left
// out when none. Decimals are written as plain text keeping every digit after the point they were
// read with. `Json` is nlohmann::json (keys in ascending byte order: the JSON value form of the
// devices document, the export and the protected view) or nlohmann::ordered_json (keys in the
// records' declared order: the compact answer form written into command answers).
//
// Thread-safety: pure functions.
//
//   util::Result<DeviceConfig> device = json::read_value<DeviceConfig>(value);
//   nlohmann::json stored = scale::config::to_value(*device);
//   std::string answer = json::compact(scale::config::to_answer(*device));
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "scale/config.h"
#include "scale/simulator_json.h"  // the readers of the `simulator` settings

namespace scale::normalize {
json::Status read_json(json::Input in, Rounding& out);
json::Status read_json(json::Input in, Unit& out);
json::Status read_json(json::Input in, StabilityConfig& out);
json::Status read_json(json::Input in, NormalizeConfig& out);
}  // namespace scale::normalize

namespace scale::discovery {
json::Status read_json(json::Input in, Interface& out);
json::Status read_json(json::Input in, Fingerprint& out);
}  // namespace scale::discovery

namespace scale::config {

json::Status read_json(json::Input in, DeviceType& out);
json::Status read_json(json::Input in, Connection& out);
json::Status read_json(json::Input in, Link& out);
json::Status read_json(json::Input in, TcpProtocol& out);
// Parity is the weighing library's enumeration: read it with this reader, not by lookup.
json::Status read_parity(json::Input in, Parity& out);
json::Status read_json(json::Input in, StopBits& out);
json::Status read_json(json::Input in, FlowControl& out);
json::Status read_json(json::Input in, TcpConfig& out);
json::Status read_json(json::Input in, ReconnectConfig& out);
json::Status read_json(json::Input in, LegalConfig& out);
json::Status read_json(json::Input in, Rs485Config& out);
json::Status read_json(json::Input in, SerialConfig& out);
json::Status read_json(json::Input in, DeviceConfig& out);

// A decimal number written as a JSON string; a JSON number is a type fault, text that is not a
// decimal or lies outside the decimal type is refused with the decimal reader's sentence.
json::Status read_decimal(json::Input in, brv_weigh::Decimal& out);

// The plain text of a decimal as a JSON string: "5.00", "-0.5", "0".
std::string decimal_text(const brv_weigh::Decimal& value);

// Writers; `Json` is nlohmann::json or nlohmann::ordered_json (see above).
template <class Json> Json to_json(const discovery::Fingerprint& fingerprint);
template <class Json> Json to_json(const Rs485Config& rs485);
template <class Json> Json to_json(const SerialConfig& serial);
template <class Json> Json to_json(const TcpConfig& tcp);
template <class Json> Json to_json(const simulator::SimulatorConfig& simulator);
template <class Json> Json to_json(const normalize::StabilityConfig& stability);
template <class Json> Json to_json(const normalize::NormalizeConfig& normalize);
template <class Json> Json to_json(const ReconnectConfig& reconnect);
template <class Json> Json to_json(const LegalConfig& legal);
template <class Json> Json to_json(const DeviceConfig& device);

// The JSON value form of a device (keys sorted).
inline nlohmann::json to_value(const DeviceConfig& device) { return to_json<nlohmann::json>(device); }
// The compact answer form of a device (keys in declared order); write it with json::compact.
inline nlohmann::ordered_json to_answer(const DeviceConfig& device) { return to_json<nlohmann::ordered_json>(device); }

}  // namespace scale::config
