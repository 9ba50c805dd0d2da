// The text of `station.json`: strict reading and the pretty form.
#include "core/station_config_json.h"

#include "json/write.h"

namespace core {
namespace {

// None becomes an explicit null, so the member stays in the file. Both arms are spelled as
// ordered_json because the conditional needs one common type.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

json::Status read_json(json::Input in, KeyStoreKind& out) {
  static constexpr json::EnumName<KeyStoreKind> kNames[] = {{"file", KeyStoreKind::file}, {"os", KeyStoreKind::os}};
  return json::read_enum(in, "enum KeyStoreKind", kNames, out);
}

json::Status read_json(json::Input in, CameraSpot& out) {
  return json::Record(in, "struct CameraSpot", json::UnknownKeys::skip)
      .required("position", out.position)
      .required("camera", out.camera)
      .required("width", out.width)
      .required("height", out.height)
      .required("fps", out.fps)
      .required("format", out.format)
      .read();
}

json::Status read_json(json::Input in, WeighbridgeSettings& out) {
  return json::Record(in, "struct WeighbridgeSettings", json::UnknownKeys::skip)
      .defaulted("cameras", out.cameras)
      .read();
}

// Unknown members are skipped and have no field to go to, so a later save drops them; `devices`
// and `last_device` keep their content as JSON. `auth_code` is read although station_config_text
// leaves it out: that is how a token still in the file reaches `load`.
json::Status read_json(json::Input in, StationConfig& out) {
  return json::Record(in, "struct StationConfig", json::UnknownKeys::skip)
      .optional("server", out.server)
      .optional("serial_port", out.serial_port)
      .optional("baud_rate", out.baud_rate)
      .defaulted("extra_ports", out.extra_ports)
      .optional("keystore", out.keystore)
      .defaulted("devices", out.devices)
      .optional("last_device", [&out](json::Input device) { return json::read_any(device, out.last_device.emplace()); })
      .defaulted("weighbridge", out.weighbridge)
      .optional("station_stage", out.station_stage)
      .optional("tools", out.tools)
      .optional("auth_code", out.auth_code)
      .read();
}

nlohmann::ordered_json weighbridge_json(const WeighbridgeSettings& settings) {
  nlohmann::ordered_json cameras = nlohmann::ordered_json::array();
  // These are the six keys the CameraSpot reader requires; leaving one out would make the whole
  // settings text fail to parse next time.
  for (const CameraSpot& spot : settings.cameras) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["position"] = spot.position;
    entry["camera"] = spot.camera;
    entry["width"] = spot.width;
    entry["height"] = spot.height;
    entry["fps"] = spot.fps;
    entry["format"] = spot.format;
    cameras.push_back(std::move(entry));
  }
  nlohmann::ordered_json weighbridge = nlohmann::ordered_json::object();
  weighbridge["cameras"] = std::move(cameras);
  return weighbridge;
}

std::optional<StationConfig> parse_station_config(std::string_view text) {
  // A key repeated anywhere breaks the file, in values the record skips too.
  if (!json::parse_value(text)) return std::nullopt;
  // Second pass over the same text: this one fills the fields and fails on a missing required key
  // or a value of the wrong type.
  auto settings = json::read_text<StationConfig>(text);
  if (!settings) return std::nullopt;
  return *std::move(settings);
}

// An ordered_json object keeps insertion order, so the order of these statements is the order in
// the file. `serial_port`, `baud_rate`, `extra_ports` and `tools` are left out when unset; the
// other optional members are written as null.
std::string station_config_text(const StationConfig& settings) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["server"] = text_or_null(settings.server);
  if (settings.serial_port) file["serial_port"] = *settings.serial_port;
  if (settings.baud_rate) file["baud_rate"] = *settings.baud_rate;
  if (!settings.extra_ports.empty()) file["extra_ports"] = settings.extra_ports;
  // The word must be one the KeyStoreKind reader lists, or the saved file could not be read back.
  file["keystore"] = settings.keystore ? nlohmann::ordered_json(std::string(key_store_kind_text(*settings.keystore)))
                                       : nlohmann::ordered_json(nullptr);
  // Held as key-sorted maps, and written so.
  file["devices"] = nlohmann::ordered_json(settings.devices);
  file["last_device"] =
      settings.last_device ? nlohmann::ordered_json(*settings.last_device) : nlohmann::ordered_json(nullptr);
  file["weighbridge"] = weighbridge_json(settings.weighbridge);
  file["station_stage"] = text_or_null(settings.station_stage);
  // An empty list is still written, as [], because it differs from none, which stands for the
  // default list.
  if (settings.tools) file["tools"] = *settings.tools;
  return json::pretty(file, 2);
}

}  // namespace core
