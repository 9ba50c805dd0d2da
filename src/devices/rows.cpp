/*
 * Joins saved devices with their live state to build the hardware list. device_list loads the
 * devices document once and hands the same copy to device_row for each entry, so the role flags of
 * the rows agree with one another. device_row adds the status from the Reader and the seal worked
 * out with the vehicle::Store, and serialize fixes the key order. Status and seal are read device
 * by device, so two rows may show slightly different moments.
 */
#include "devices/rows.h"

#include <fmt/format.h>

#include "printer/lookup.h"
#include "scale/config_json.h"
#include "scale/seal.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using scale::config::Connection;
using scale::config::DeviceConfig;
using scale::config::DevicesConfig;
using scale::config::DeviceType;

// An unset role matches no device, so its flag stays false in each row.
bool names(const std::optional<std::string>& role, const std::string& id) { return role && *role == id; }

std::string printer_target(const DeviceConfig& device) { return device.printer ? device.printer->target : ""; }

}  // namespace

nlohmann::ordered_json DeviceRow::serialize() const {
  nlohmann::ordered_json out;
  out["config"] = scale::config::to_answer(config);
  out["status"] = status ? scale::runner::to_json(*status) : nlohmann::ordered_json(nullptr);
  out["seal"] = seal.serialize();
  out["legal_label"] = legal_label;
  out["primary"] = primary;
  out["prep"] = prep;
  out["ticket_printer"] = ticket_printer;
  out["auto_print"] = auto_print;
  out["location"] = location;
  return out;
}

std::string location_text(const DeviceConfig& device) {
  // A device that is not a printer shows its serial port for each connection but the simulator;
  // the switch below serves printers only.
  if (device.device_type != DeviceType::printer) {
    return device.connection == Connection::simulator ? "Simulator" : device.serial.port;
  }
  switch (device.connection) {
    case Connection::serial:
      return device.serial.port;
    case Connection::simulator:
      return "Printer simulator (on screen)";
    case Connection::tcp:
      return device.tcp ? fmt::format("{}:{}", device.tcp->host, device.tcp->port) : "";
    case Connection::usb_printer:
      return printer_target(device);
    case Connection::os_printer:
      return fmt::format("Installed printer: {}", printer_target(device));
  }
  return "";
}

std::string_view legal_label(const DeviceConfig& device) {
  // Tested before the legal settings, so a simulated device gets the simulator text whatever they
  // say.
  if (device.connection == Connection::simulator) return kSimulatorLabel;
  return device.legal_for_trade() ? kLegalLabel : kNotLegalLabel;
}

DeviceRow device_row(const lib::App& app, const DeviceConfig& device, const DevicesConfig& devices) {
  DeviceRow row;
  row.config = device;
  row.location = location_text(device);
  row.status = app.states().get<serial::Reader>().status(device.id);
  row.seal = scale::device_seal(app.states().get<vehicle::Store>(), device);
  row.legal_label = std::string(legal_label(device));
  row.primary = names(devices.primary_scale, device.id);
  // Compares the saved prep_scale without its fallback: with primary_scale "a" and no prep_scale,
  // device "a" gets primary true and prep false.
  row.prep = names(devices.prep_scale, device.id);
  row.ticket_printer = names(devices.ticket_printer, device.id);
  // One setting of the whole document, repeated in each row and not tied to the ticket printer.
  row.auto_print = devices.auto_print;
  return row;
}

nlohmann::ordered_json device_list(const lib::App& app) {
  const DevicesConfig devices = printer::saved_devices(app);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const DeviceConfig& device : devices.devices) rows.push_back(device_row(app, device, devices).serialize());
  nlohmann::ordered_json answer;
  answer["devices"] = std::move(rows);
  answer["primary_scale"] =
      devices.primary_scale ? nlohmann::ordered_json(*devices.primary_scale) : nlohmann::ordered_json(nullptr);
  answer["manual_ports"] = devices.manual_ports;
  answer["unreadable"] = devices.unreadable.size();
  answer["os"] = "linux";
  return answer;
}

}  // namespace devices
