/*
 * Writes printer settings as JSON and reads them back. One template fills both the plain and the
 * ordered JSON type, so the two outputs cannot differ in content. Reading accepts an object or an
 * array for the settings, and a string or a one-key map for the paper width; both settings forms
 * read the width through the same overload. Fields go straight into the caller's object, so after
 * a failure it may hold some new values and must not be used.
 */
#include "scale/printer_settings.h"

#include <fmt/format.h>

namespace scale::config {
namespace {

template <class Json>
Json settings_value(const PrinterSettings& settings) {
  Json value = Json::object();
  value["paper"] = name(settings.paper);
  value["cutter"] = settings.cutter;
  value["target"] = settings.target;
  value["timeout_ms"] = settings.timeout_ms;
  return value;
}

}  // namespace

std::string_view name(Paper paper) { return paper == Paper::mm58 ? "58" : "80"; }

nlohmann::json PrinterSettings::to_value() const { return settings_value<nlohmann::json>(*this); }

nlohmann::ordered_json PrinterSettings::to_answer() const { return settings_value<nlohmann::ordered_json>(*this); }

json::Status read_json(json::Input in, Paper& out) {
  // The two tables are parallel: the name at index k stands for the width at index k, so they must
  // grow together.
  static constexpr std::string_view kNames[] = {"58", "80"};
  static constexpr Paper kWidths[] = {Paper::mm58, Paper::mm80};
  const auto pick = [&out](json::Input where, std::string_view named) -> json::Status {
    for (std::size_t k = 0; k < std::size(kNames); ++k) {
      if (named == kNames[k]) {
        out = kWidths[k];
        return {};
      }
    }
    return json::fail(where.fail(json::unknown_variant(named, kNames).message));
  };
  if (auto fault = in.value_fault()) return json::fail(*std::move(fault));
  if (in.kind() == json::Kind::string) return pick(in, in.node().string());
  if (in.kind() != json::Kind::object) return json::fail(in.invalid_type("string or map"));
  // {"80": null}: the width as the one key of a map, its value null.
  std::size_t count = 0;
  std::string named;
  auto status = json::read_map(in, "map with a single key", [&](std::string_view key, json::Input value) -> json::Status {
    // Entries after the first are only counted, so a map with two keys is refused below for its
    // length 2, whatever the second value is. An empty map leaves the count at 0 and is refused
    // the same way.
    if (++count > 1) return {};
    if (!value.is_null()) return json::fail(value.invalid_type("unit variant"));
    named = std::string(key);
    return {};
  });
  if (!status) return status;
  if (count != 1) return json::fail(in.fail(fmt::format("invalid length {}, expected map with a single key", count)));
  return pick(in, named);
}

json::Status read_json(json::Input in, PrinterSettings& out) {
  static constexpr std::string_view kExpecting = "struct PrinterSettings";
  if (in.sound() && in.kind() == json::Kind::array) {
    // The sequence form: paper, cutter, target, timeout_ms; missing trailing fields keep their defaults.
    std::size_t count = 0;
    auto status = json::read_sequence(in, kExpecting, [&](json::Input element) -> json::Status {
      // The count rises for every element, so afterwards it is the array's length: two elements
      // set paper and cutter and leave target and timeout_ms untouched.
      switch (count++) {
        case 0: return read_json(element, out.paper);
        case 1: return json::read_json(element, out.cutter);
        case 2: return json::read_json(element, out.target);
        case 3: return json::read_json(element, out.timeout_ms);
        default: {
          // Surplus elements are read into a throwaway value, so that the length error can give
          // the full count.
          nlohmann::json ignored;
          return json::read_any(element, ignored);
        }
      }
    });
    if (!status) return status;
    if (count > 4) return json::fail(in.fail(fmt::format("invalid length {}, expected fewer elements in array", count)));
    return {};
  }
  return json::Record(in, kExpecting, json::UnknownKeys::skip)
      .defaulted("paper", out.paper)
      .defaulted("cutter", out.cutter)
      .defaulted("target", out.target)
      .defaulted("timeout_ms", out.timeout_ms)
      .read();
}

}  // namespace scale::config
