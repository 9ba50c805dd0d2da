/*
 * Turns the `devices` JSON of the station settings into a `DevicesConfig` and back, and saves it.
 * `from_value` checks each key by itself, so a missing or wrongly typed one leaves only its own
 * field at the default, and each device element ends up either in `devices` or in `unreadable`.
 * `update_devices` runs both conversions around the caller's change inside one settings update,
 * while `save_devices` writes a document into settings the caller already holds.
 */
#include "scale/devices_document.h"

#include "scale/config_json.h"
#include "scale/validate.h"
#include "util/uuid.h"

namespace scale::config {
namespace {

std::optional<std::string> text_or_none(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A version that is missing, negative or not an integer counts as the current SCHEMA_VERSION.
std::uint32_t schema_version_of(const nlohmann::json& object) {
  const auto found = object.find("schema_version");
  if (found == object.end()) return SCHEMA_VERSION;
  if (found->is_number_unsigned()) return static_cast<std::uint32_t>(found->get<std::uint64_t>());
  // The library keeps signed and unsigned integers apart: a value built in code from a signed int
  // is not `is_number_unsigned`, even when it is 0 or more.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(found->get<std::int64_t>());
  }
  return SCHEMA_VERSION;
}

// The device an element holds when it reads as a record and passes every check.
std::optional<DeviceConfig> usable_device(const nlohmann::json& element) {
  auto device = json::read_value<DeviceConfig>(element);
  // The order matters: validation needs a record that could be read, so a failed read must end the
  // test first.
  if (!device || !validate_device(*device).empty()) return std::nullopt;
  return *std::move(device);
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

DevicesConfig DevicesConfig::from_value(const nlohmann::json& value) {
  DevicesConfig document;
  if (!value.is_object()) return document;
  document.schema_version = schema_version_of(value);
  document.primary_scale = text_or_none(value, "primary_scale");
  document.prep_scale = text_or_none(value, "prep_scale");
  document.ticket_printer = text_or_none(value, "ticket_printer");
  if (const auto found = value.find("auto_print"); found != value.end() && found->is_boolean()) {
    document.auto_print = found->get<bool>();
  }
  if (const auto found = value.find("manual_ports"); found != value.end() && found->is_array()) {
    for (const nlohmann::json& port : *found) {
      if (port.is_string()) document.manual_ports.push_back(port.get<std::string>());
    }
  }
  if (const auto found = value.find("devices"); found != value.end() && found->is_array()) {
    for (const nlohmann::json& element : *found) {
      if (auto device = usable_device(element)) {
        document.devices.push_back(*std::move(device));
      } else {
        // The original element is kept, not the parsed record, so nothing the parser ignored or
        // changed is lost when it is written back.
        document.unreadable.push_back(element);
      }
    }
  }
  if (const auto found = value.find("unreadable"); found != value.end() && found->is_array()) {
    // Entries set aside earlier are carried over without another try, behind those set aside in
    // this load.
    for (const nlohmann::json& element : *found) document.unreadable.push_back(element);
  }
  return document;
}

nlohmann::json to_value(const DevicesConfig& document) {
  // The object is built afresh, so a key added to the document must be both read in `from_value`
  // and written here, or a load and save drops it.
  nlohmann::json value = nlohmann::json::object();
  value["schema_version"] = document.schema_version;
  nlohmann::json devices = nlohmann::json::array();
  for (const DeviceConfig& device : document.devices) devices.push_back(to_value(device));
  value["devices"] = std::move(devices);
  value["primary_scale"] = optional_text(document.primary_scale);
  value["prep_scale"] = optional_text(document.prep_scale);
  value["ticket_printer"] = optional_text(document.ticket_printer);
  value["auto_print"] = document.auto_print;
  value["manual_ports"] = document.manual_ports;
  if (!document.unreadable.empty()) value["unreadable"] = document.unreadable;
  return value;
}

util::Status save_devices(const core::AppHandle& app, core::StationConfig& settings, const DevicesConfig& document) {
  // The caller's settings hold the new document even when the save below fails.
  settings.devices = to_value(document);
  return core::StationConfig::save_with_token(app, settings);
}

util::Status update_devices(const core::AppHandle& app, const std::function<util::Status(DevicesConfig&)>& change) {
  return core::StationConfig::update(app, [&change](core::StationConfig& settings) -> util::Status {
    DevicesConfig document = DevicesConfig::from_value(settings.devices);
    // An early return here leaves `settings.devices` untouched, so a change that fails halfway has
    // altered only the local document.
    UTIL_RETURN_IF_ERROR(change(document));
    settings.devices = to_value(document);
    return util::ok();
  });
}

DeviceConfig migrated_device(const std::optional<std::string>& port, std::uint32_t baud) {
  DeviceConfig device;
  // Each call makes a new id, so the device keeps its identity only once the result is saved.
  device.id = util::uuid_v4();
  device.name = "Scale";
  // Without a port there is nothing to open, so the device starts disabled with an empty port
  // name.
  device.enabled = port.has_value();
  device.serial.port = port.value_or("");
  device.serial.baud = baud;
  return device;
}

}  // namespace scale::config
