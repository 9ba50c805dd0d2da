/*
 * Gives settings enums their fixed text names and answers questions about configured devices. The
 * switches have no `default`, which lets a compiler warn about an unhandled enumerator; the return
 * after each one covers a value outside the enum. The device rules combine type and connection,
 * and the lookups in `DevicesConfig` all end in one search by id.
 */
#include "scale/config.h"

namespace scale::normalize {

std::string_view symbol(Unit unit) {
  switch (unit) {
    case Unit::kg: return "kg";
    case Unit::g: return "g";
    case Unit::mg: return "mg";
    case Unit::t: return "t";
    case Unit::lb: return "lb";
    case Unit::oz: return "oz";
  }
  return "kg";
}

std::string_view name(Rounding rounding) {
  switch (rounding) {
    case Rounding::half_up: return "half_up";
    case Rounding::half_even: return "half_even";
    case Rounding::down: return "down";
    case Rounding::up: return "up";
  }
  return "half_up";
}

}  // namespace scale::normalize

namespace scale::discovery {

std::string_view name(Interface interface) {
  switch (interface) {
    case Interface::usb: return "usb";
    case Interface::pci: return "pci";
    case Interface::bluetooth: return "bluetooth";
    case Interface::native: return "native";
    // `virtual` is a C++ keyword, so the enumerator has a longer name than the text it gives.
    case Interface::virtual_port: return "virtual";
    case Interface::unknown: return "unknown";
  }
  return "unknown";
}

}  // namespace scale::discovery

namespace scale::config {

// The names are the counts as text; "1.5" would not survive being read as an integer.
std::string_view name(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::one: return "1";
    case StopBits::one_and_half: return "1.5";
    case StopBits::two: return "2";
  }
  return "1";
}

std::string_view name(FlowControl flow) {
  switch (flow) {
    case FlowControl::none: return "none";
    case FlowControl::rts_cts: return "rts_cts";
    case FlowControl::xon_xoff: return "xon_xoff";
    case FlowControl::dtr_dsr: return "dtr_dsr";
  }
  return "none";
}

std::string_view name(DeviceType type) {
  switch (type) {
    case DeviceType::scale: return "scale";
    case DeviceType::weigh_scale: return "weigh_scale";
    case DeviceType::generic: return "generic";
    case DeviceType::printer: return "printer";
  }
  return "scale";
}

std::string_view name(Connection connection) {
  switch (connection) {
    case Connection::serial: return "serial";
    case Connection::simulator: return "simulator";
    case Connection::tcp: return "tcp";
    case Connection::usb_printer: return "usb_printer";
    case Connection::os_printer: return "os_printer";
  }
  return "serial";
}

std::string_view name(Link link) {
  switch (link) {
    case Link::rs232: return "rs232";
    case Link::rs422: return "rs422";
    case Link::rs485: return "rs485";
    case Link::usb_serial: return "usb_serial";
    case Link::bluetooth: return "bluetooth";
  }
  return "rs232";
}

// Everything other than udp is named "tcp", so an enumerator added later would be too, without a
// compiler warning.
std::string_view name(TcpProtocol protocol) { return protocol == TcpProtocol::udp ? "udp" : "tcp"; }

bool is_scale(DeviceType type) { return type == DeviceType::scale || type == DeviceType::weigh_scale; }

// The order of the tests matters: a printer has no profile even on the simulator connection, and
// the simulator's own profile takes precedence over a stored `weigh_profile`.
std::optional<std::string> DeviceConfig::weigh_profile_id() const {
  if (device_type == DeviceType::printer) return std::nullopt;
  if (connection == Connection::simulator) return std::string(SIMULATOR_PROFILE);
  return weigh_profile;
}

// The stored flag alone is not enough. A scale with the flag set but connected over tcp or the
// simulator gives false, and so does a generic device on a serial connection.
bool DeviceConfig::legal_for_trade() const {
  return legal.legal_for_trade && connection == Connection::serial && is_scale(device_type);
}

// With duplicate ids the first device wins. The pointer leads into `devices`, so it must not be
// kept across changes to that container.
const DeviceConfig* DevicesConfig::device(std::string_view id) const {
  for (const DeviceConfig& device : devices) {
    if (device.id == id) return &device;
  }
  return nullptr;
}

DeviceConfig* DevicesConfig::device(std::string_view id) {
  // The cast to const selects the other overload; without it this function would call itself
  // forever. Removing const from the result is well defined because this object is not const here.
  return const_cast<DeviceConfig*>(static_cast<const DevicesConfig&>(*this).device(id));
}

// Null has two meanings: no primary scale is set, or its id matches no device in the list.
const DeviceConfig* DevicesConfig::primary() const { return primary_scale ? device(*primary_scale) : nullptr; }

}  // namespace scale::config
