// Reading and writing of the device settings records.
#include "scale/config_json.h"

#include <type_traits>
#include <utility>

namespace scale::normalize {

// Names are matched exactly, so "Half_Up" is refused, and the refusal carries up to the whole
// device.
json::Status read_json(json::Input in, Rounding& out) {
  static constexpr json::EnumName<Rounding> kNames[] = {{"half_up", Rounding::half_up},
                                                        {"half_even", Rounding::half_even},
                                                        {"down", Rounding::down},
                                                        {"up", Rounding::up}};
  return json::read_enum(in, "enum Rounding", kNames, out);
}

json::Status read_json(json::Input in, Unit& out) {
  // These strings are also what the device writer must get from normalize::symbol() for a saved
  // unit to read back.
  static constexpr json::EnumName<Unit> kNames[] = {{"kg", Unit::kg}, {"g", Unit::g},   {"mg", Unit::mg},
                                                    {"t", Unit::t},   {"lb", Unit::lb}, {"oz", Unit::oz}};
  return json::read_enum(in, "enum Unit", kNames, out);
}

// No default is passed for any key: an absent one leaves the member as it came in, so `out` should
// be a freshly made record. The band goes through a function because read_decimal() is not a
// read_json() overload.
json::Status read_json(json::Input in, StabilityConfig& out) {
  return json::Record(in, "struct StabilityConfig", json::UnknownKeys::skip)
      .defaulted("enabled", out.enabled)
      .defaulted("readings", out.readings)
      .defaulted("band", [&out](json::Input band) { return config::read_decimal(band, out.band); })
      .defaulted("window_ms", out.window_ms)
      .read();
}

json::Status read_json(json::Input in, NormalizeConfig& out) {
  return json::Record(in, "struct NormalizeConfig", json::UnknownKeys::skip)
      .optional("resolution",
                [&out](json::Input step) { return config::read_decimal(step, out.resolution.emplace()); })
      .defaulted("rounding", out.rounding)
      .defaulted("stability", out.stability)
      .defaulted("stale_ms", out.stale_ms)
      .read();
}

}  // namespace scale::normalize

namespace scale::discovery {

// The JSON name "virtual" maps to virtual_port because `virtual` is a C++ keyword and cannot name
// an enumerator.
json::Status read_json(json::Input in, Interface& out) {
  static constexpr json::EnumName<Interface> kNames[] = {
      {"usb", Interface::usb},       {"pci", Interface::pci},
      {"bluetooth", Interface::bluetooth}, {"native", Interface::native},
      {"virtual", Interface::virtual_port}, {"unknown", Interface::unknown}};
  return json::read_enum(in, "enum Interface", kNames, out);
}

// Only `interface` has a default that is a real value; the other four become none when absent,
// which the writer gives back as null.
json::Status read_json(json::Input in, Fingerprint& out) {
  return json::Record(in, "struct Fingerprint", json::UnknownKeys::skip)
      .optional("vid", out.vid)
      .optional("pid", out.pid)
      .optional("serial_number", out.serial_number)
      .optional("location", out.location)
      .defaulted("interface", out.interface)
      .read();
}

}  // namespace scale::discovery

namespace scale::config {

json::Status read_decimal(json::Input in, brv_weigh::Decimal& out) {
  // A JSON number is refused even when it would fit: the string "5.00" keeps its two places, while
  // a number parsed as floating point would lose them. Null is refused here too, so optional
  // decimals rely on the record reader to deal with null before this is called.
  if (!in.sound() || in.kind() != json::Kind::string) {
    return json::fail(in.invalid_type("a Decimal type representing a fixed-point number"));
  }
  auto parsed = brv_weigh::Decimal::parse(in.node().string());
  if (!parsed) return json::fail(in.fail(std::move(parsed).error()));
  // `out` is assigned only after a successful parse, so a refused text leaves the earlier value in
  // place.
  out = *parsed;
  return {};
}

std::string decimal_text(const brv_weigh::Decimal& value) { return value.to_string(); }

json::Status read_json(json::Input in, DeviceType& out) {
  static constexpr json::EnumName<DeviceType> kNames[] = {{"scale", DeviceType::scale},
                                                          {"weigh_scale", DeviceType::weigh_scale},
                                                          {"generic", DeviceType::generic},
                                                          {"printer", DeviceType::printer}};
  return json::read_enum(in, "enum DeviceType", kNames, out);
}

// Only the name is checked here. A scale with "usb_printer" reads without a fault, as device type
// and connection are not compared in these readers.
json::Status read_json(json::Input in, Connection& out) {
  static constexpr json::EnumName<Connection> kNames[] = {{"serial", Connection::serial},
                                                          {"simulator", Connection::simulator},
                                                          {"tcp", Connection::tcp},
                                                          {"usb_printer", Connection::usb_printer},
                                                          {"os_printer", Connection::os_printer}};
  return json::read_enum(in, "enum Connection", kNames, out);
}

json::Status read_json(json::Input in, Link& out) {
  static constexpr json::EnumName<Link> kNames[] = {{"rs232", Link::rs232},
                                                    {"rs422", Link::rs422},
                                                    {"rs485", Link::rs485},
                                                    {"usb_serial", Link::usb_serial},
                                                    {"bluetooth", Link::bluetooth}};
  return json::read_enum(in, "enum Link", kNames, out);
}

json::Status read_json(json::Input in, TcpProtocol& out) {
  static constexpr json::EnumName<TcpProtocol> kNames[] = {{"tcp", TcpProtocol::tcp}, {"udp", TcpProtocol::udp}};
  return json::read_enum(in, "enum TcpProtocol", kNames, out);
}

// It has its own name because lookup by argument type searches the namespace of the enumeration,
// and Parity belongs to the weighing library. SerialConfig's reader therefore passes it in
// explicitly.
json::Status read_parity(json::Input in, Parity& out) {
  static constexpr json::EnumName<Parity> kNames[] = {{"none", Parity::None},
                                                      {"odd", Parity::Odd},
                                                      {"even", Parity::Even},
                                                      {"mark", Parity::Mark},
                                                      {"space", Parity::Space}};
  return json::read_enum(in, "enum Parity", kNames, out);
}

// The names are JSON strings, so "1.5" is accepted in quotes and "2.0" matches nothing.
json::Status read_json(json::Input in, StopBits& out) {
  static constexpr json::EnumName<StopBits> kNames[] = {
      {"1", StopBits::one}, {"1.5", StopBits::one_and_half}, {"2", StopBits::two}};
  return json::read_enum(in, "enum StopBits", kNames, out);
}

json::Status read_json(json::Input in, FlowControl& out) {
  static constexpr json::EnumName<FlowControl> kNames[] = {{"none", FlowControl::none},
                                                           {"rts_cts", FlowControl::rts_cts},
                                                           {"xon_xoff", FlowControl::xon_xoff},
                                                           {"dtr_dsr", FlowControl::dtr_dsr}};
  return json::read_enum(in, "enum FlowControl", kNames, out);
}

// All six keys are required, so the zeros in the structure never stand in for a missing setting. A
// `tcp` object without `keepalive`, for example, refuses the whole device, whereas leaving out
// `tcp` altogether gives none.
json::Status read_json(json::Input in, TcpConfig& out) {
  return json::Record(in, "struct TcpConfig", json::UnknownKeys::skip)
      .required("host", out.host)
      .required("port", out.port)
      .required("protocol", out.protocol)
      .required("connect_timeout_ms", out.connect_timeout_ms)
      .required("read_timeout_ms", out.read_timeout_ms)
      .required("keepalive", out.keepalive)
      .read();
}

// The two delays are read separately and not compared: {"initial_ms": 60000} gives 60000 with the
// default maximum of 30000. An absent or null `max_attempts` means no limit.
json::Status read_json(json::Input in, ReconnectConfig& out) {
  return json::Record(in, "struct ReconnectConfig", json::UnknownKeys::skip)
      .defaulted("initial_ms", out.initial_ms)
      .defaulted("max_ms", out.max_ms)
      .optional("max_attempts", out.max_attempts)
      .read();
}

json::Status read_json(json::Input in, LegalConfig& out) {
  // Builds the reader for one optional decimal. The inner function refers to the member of `out`
  // itself, not to anything local to this helper, so it is still valid when read() runs after the
  // helper has returned.
  const auto optional_decimal = [](std::optional<brv_weigh::Decimal>& field) {
    return [&field](json::Input value) { return read_decimal(value, field.emplace()); };
  };
  return json::Record(in, "struct LegalConfig", json::UnknownKeys::skip)
      .defaulted("legal_for_trade", out.legal_for_trade)
      .optional("jurisdiction", out.jurisdiction)
      .optional("min", optional_decimal(out.min))
      .optional("max", optional_decimal(out.max))
      .optional("e", optional_decimal(out.e))
      .read();
}

// Only `address` may be absent or null. An `rs485` object lacking one of the other three keys
// refuses the serial settings and with them the device.
json::Status read_json(json::Input in, Rs485Config& out) {
  return json::Record(in, "struct Rs485Config", json::UnknownKeys::skip)
      .required("discard_echo", out.discard_echo)
      .required("turnaround_ms", out.turnaround_ms)
      .required("rts_direction", out.rts_direction)
      .optional("address", out.address)
      .read();
}

json::Status read_json(json::Input in, SerialConfig& out) {
  // Each key here has its twin in the SerialConfig writer below. A field added to one side only is
  // either dropped by the next save or written and then ignored when read.
  return json::Record(in, "struct SerialConfig", json::UnknownKeys::skip)
      .defaulted("port", out.port)
      .optional("fingerprint", out.fingerprint)
      .defaulted("baud", out.baud)
      .defaulted("data_bits", out.data_bits)
      .defaulted("parity", [&out](json::Input parity) { return read_parity(parity, out.parity); })
      .defaulted("stop_bits", out.stop_bits)
      .defaulted("flow", out.flow)
      .defaulted("xon_char", out.xon_char)
      .defaulted("xoff_char", out.xoff_char)
      .defaulted("xon_limit", out.xon_limit)
      .defaulted("xoff_limit", out.xoff_limit)
      .defaulted("dtr_on", out.dtr_on)
      .defaulted("rts_on", out.rts_on)
      .defaulted("read_timeout_ms", out.read_timeout_ms)
      .defaulted("write_timeout_ms", out.write_timeout_ms)
      .optional("rs485", out.rs485)
      .read();
}

json::Status read_json(json::Input in, DeviceConfig& out) {
  // Only `id` and `name` are needed: {"id": "a", "name": "Scale"} reads as an enabled weighbridge
  // on a serial RS-232 link. Nested records are read in the same pass, and a fault in one refuses
  // the device. Values are held to their type and not to the device's rules: `implied_decimals` of
  // 9 fits its 8 bits and reads, though the later checks allow at most 6.
  return json::Record(in, "struct DeviceConfig", json::UnknownKeys::skip)
      .required("id", out.id)
      .required("name", out.name)
      .defaulted("device_type", out.device_type)
      .defaulted("enabled", out.enabled)
      .defaulted("connection", out.connection)
      .defaulted("link", out.link)
      .defaulted("serial", out.serial)
      .optional("tcp", out.tcp)
      .optional("simulator", out.simulator)
      .optional("weigh_profile", out.weigh_profile)
      .optional("implied_decimals", out.implied_decimals)
      .optional("unit", out.unit)
      .defaulted("normalize", out.normalize)
      .defaulted("reconnect", out.reconnect)
      .defaulted("legal", out.legal)
      .optional("printer", out.printer)
      .read();
}

// --- writers ---

namespace {

// Calls `write` only when there is a value, so writers never have to deal with none.
template <class Json, class T, class Write>
Json or_null(const std::optional<T>& value, Write write) {
  // Both branches must have the type Json for the conditional to compile. The round brackets
  // matter as well: with braces the JSON library can build a one-element array around the value.
  return value ? Json(write(*value)) : Json(nullptr);
}

// For values the JSON type takes directly, such as strings and integers. It tests presence and not
// the value, so an address of 0 is written as 0 and not as null.
template <class Json, class T>
Json plain_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Decimals go out as strings, the only form read_decimal() accepts: 5.00 becomes "5.00".
template <class Json>
Json decimal_or_null(const std::optional<brv_weigh::Decimal>& value) {
  return value ? Json(decimal_text(*value)) : Json(nullptr);
}

// Writes any record of this file (and the printer settings) as `Json`.
template <class Json>
struct Writer {
  // A function object is needed because an overloaded template such as to_json cannot be passed to
  // or_null() by name; here the record's type picks the overload. The header declares them all, so
  // those defined further down are found.
  template <class T>
  Json operator()(const T& record) const {
    return to_json<Json>(record);
  }
  // Preferred over the template above for printer settings, which have their own writers and no
  // to_json() overload here.
  Json operator()(const scale::config::PrinterSettings& settings) const {
    // Decided at compile time. Converting the finished value form to ordered_json would not do,
    // since its keys would already be sorted and the declared order lost.
    if constexpr (std::is_same_v<Json, nlohmann::json>) {
      return settings.to_value();
    } else {
      return settings.to_answer();
    }
  }
};

}  // namespace

// In this and the following writers the order of the assignments is the key order of the answer
// form, because ordered_json keeps insertion order. Moving a line changes command answers but not
// the value form, whose keys are sorted, nor the hashes made from it.
template <class Json>
Json to_json(const discovery::Fingerprint& fingerprint) {
  Json value = Json::object();
  value["vid"] = plain_or_null<Json>(fingerprint.vid);
  value["pid"] = plain_or_null<Json>(fingerprint.pid);
  value["serial_number"] = plain_or_null<Json>(fingerprint.serial_number);
  value["location"] = plain_or_null<Json>(fingerprint.location);
  value["interface"] = discovery::name(fingerprint.interface);
  return value;
}

template <class Json>
Json to_json(const Rs485Config& rs485) {
  Json value = Json::object();
  value["discard_echo"] = rs485.discard_echo;
  value["turnaround_ms"] = rs485.turnaround_ms;
  value["rts_direction"] = rs485.rts_direction;
  value["address"] = plain_or_null<Json>(rs485.address);
  return value;
}

// DeviceConfig::protected_view() takes eleven of these sixteen keys by name. Renaming one of those
// here makes it throw, and any rename must be repeated in the reader or saved settings will be
// ignored.
template <class Json>
Json to_json(const SerialConfig& serial) {
  Json value = Json::object();
  value["port"] = serial.port;
  value["fingerprint"] = or_null<Json>(serial.fingerprint, Writer<Json>{});
  value["baud"] = serial.baud;
  value["data_bits"] = serial.data_bits;
  value["parity"] = name(serial.parity);
  value["stop_bits"] = name(serial.stop_bits);
  value["flow"] = name(serial.flow);
  value["xon_char"] = serial.xon_char;
  value["xoff_char"] = serial.xoff_char;
  value["xon_limit"] = serial.xon_limit;
  value["xoff_limit"] = serial.xoff_limit;
  value["dtr_on"] = serial.dtr_on;
  value["rts_on"] = serial.rts_on;
  value["read_timeout_ms"] = serial.read_timeout_ms;
  value["write_timeout_ms"] = serial.write_timeout_ms;
  value["rs485"] = or_null<Json>(serial.rs485, Writer<Json>{});
  return value;
}

// The protected view takes this object whole when `tcp` is set, so changing a network time-out
// changes the configuration hash, unlike a serial time-out.
template <class Json>
Json to_json(const TcpConfig& tcp) {
  Json value = Json::object();
  value["host"] = tcp.host;
  value["port"] = tcp.port;
  value["protocol"] = name(tcp.protocol);
  value["connect_timeout_ms"] = tcp.connect_timeout_ms;
  value["read_timeout_ms"] = tcp.read_timeout_ms;
  value["keepalive"] = tcp.keepalive;
  return value;
}

template <class Json>
Json to_json(const simulator::SimulatorConfig& settings) {
  // The simulator's own code writes the value form; the answer form is built here so that its keys
  // keep the declared order. A field added to the settings has to be handled in both places.
  if constexpr (std::is_same_v<Json, nlohmann::json>) {
    return simulator::settings_value(settings);
  } else {
    Json value = Json::object();
    value["interval_ms"] = settings.interval_ms;
    value["seed"] = settings.seed;
    value["indicator"] = settings.indicator ? simulator::to_json(*settings.indicator) : Json(nullptr);
    return value;
  }
}

// The whole object enters the configuration hash. The band is hashed as text, so 0.5 and 0.50 give
// different hashes although they are equal as numbers.
template <class Json>
Json to_json(const normalize::StabilityConfig& stability) {
  Json value = Json::object();
  value["enabled"] = stability.enabled;
  value["readings"] = stability.readings;
  value["band"] = decimal_text(stability.band);
  value["window_ms"] = stability.window_ms;
  return value;
}

// Only the `stability` part reaches the configuration hash, through a separate call to its writer.
// Resolution, rounding and stale time can change without altering it.
template <class Json>
Json to_json(const normalize::NormalizeConfig& normalize) {
  Json value = Json::object();
  value["resolution"] = decimal_or_null<Json>(normalize.resolution);
  value["rounding"] = normalize::name(normalize.rounding);
  value["stability"] = to_json<Json>(normalize.stability);
  value["stale_ms"] = normalize.stale_ms;
  return value;
}

template <class Json>
Json to_json(const ReconnectConfig& reconnect) {
  Json value = Json::object();
  value["initial_ms"] = reconnect.initial_ms;
  value["max_ms"] = reconnect.max_ms;
  value["max_attempts"] = plain_or_null<Json>(reconnect.max_attempts);
  return value;
}

// Hashed whole, so a key added here changes the configuration hash of every device, even where its
// value is null.
template <class Json>
Json to_json(const LegalConfig& legal) {
  Json value = Json::object();
  value["legal_for_trade"] = legal.legal_for_trade;
  value["jurisdiction"] = plain_or_null<Json>(legal.jurisdiction);
  value["min"] = decimal_or_null<Json>(legal.min);
  value["max"] = decimal_or_null<Json>(legal.max);
  value["e"] = decimal_or_null<Json>(legal.e);
  return value;
}

template <class Json>
Json to_json(const DeviceConfig& device) {
  Json value = Json::object();
  value["id"] = device.id;
  value["name"] = device.name;
  value["device_type"] = name(device.device_type);
  value["enabled"] = device.enabled;
  value["connection"] = name(device.connection);
  value["link"] = name(device.link);
  value["serial"] = to_json<Json>(device.serial);
  value["tcp"] = or_null<Json>(device.tcp, Writer<Json>{});
  value["simulator"] = or_null<Json>(device.simulator, Writer<Json>{});
  // The test keeps the key out altogether, as merely indexing with [] would create it with null.
  // The reader treats an absent key and null alike, so the device reads back the same.
  if (device.weigh_profile) value["weigh_profile"] = *device.weigh_profile;
  value["implied_decimals"] = plain_or_null<Json>(device.implied_decimals);
  value["unit"] = device.unit ? Json(normalize::symbol(*device.unit)) : Json(nullptr);
  value["normalize"] = to_json<Json>(device.normalize);
  value["reconnect"] = to_json<Json>(device.reconnect);
  value["legal"] = to_json<Json>(device.legal);
  value["printer"] = or_null<Json>(device.printer, Writer<Json>{});
  return value;
}

// The writers are templates defined in this source file and only declared in the header, so other
// files can link to them only if they are instantiated here. A new record's writer needs its own
// line in this list.
#define SCALE_CONFIG_WRITERS(Json)                                              \
  template Json to_json<Json>(const discovery::Fingerprint&);                   \
  template Json to_json<Json>(const Rs485Config&);                              \
  template Json to_json<Json>(const SerialConfig&);                             \
  template Json to_json<Json>(const TcpConfig&);                                \
  template Json to_json<Json>(const simulator::SimulatorConfig&);               \
  template Json to_json<Json>(const normalize::StabilityConfig&);               \
  template Json to_json<Json>(const normalize::NormalizeConfig&);               \
  template Json to_json<Json>(const ReconnectConfig&);                          \
  template Json to_json<Json>(const LegalConfig&);                              \
  template Json to_json<Json>(const DeviceConfig&);

// The macro's last line already ends in a semicolon, so none follows. Another JSON type would need
// its own use of the macro and a look at the branches that test for nlohmann::json, which treat
// anything else as the answer form.
SCALE_CONFIG_WRITERS(nlohmann::json)
SCALE_CONFIG_WRITERS(nlohmann::ordered_json)

#undef SCALE_CONFIG_WRITERS

}  // namespace scale::config
