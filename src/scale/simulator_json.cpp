// Reading and writing the simulator's records as JSON.
#include "scale/simulator_json.h"

#include <fmt/format.h>

namespace scale::simulator {
namespace {

// An absent value becomes an explicit null rather than a missing key, so readers of the answer
// find the same keys whether or not a value is held.
nlohmann::ordered_json decimal_or_null(const std::optional<Decimal>& value) {
  return value ? nlohmann::ordered_json(value->to_string()) : nlohmann::ordered_json(nullptr);
}

// The returned reader keeps a reference to `out`, not a copy, so `out` must outlive it; the
// readers built here are used up within the same call.
json::Record::Reader decimal_into(Decimal& out) {
  return [&out](json::Input in) { return read_decimal(in, out); };
}

// The elements of an array read in field order by `readers`; `least` of them must be given.
json::Status read_fields(json::Input in, std::string_view expecting, std::size_t least,
                         std::span<const json::Record::Reader> readers) {
  // Counts elements past the last reader too: they are read into a throwaway value so that the
  // length error can name the real count instead of stopping at the first extra one.
  std::size_t count = 0;
  auto status = json::read_sequence(in, expecting, [&](json::Input element) -> json::Status {
    const std::size_t index = count++;
    if (index < readers.size()) return readers[index](element);
    nlohmann::json ignored;
    return json::read_any(element, ignored);
  });
  if (!status) return status;
  // Checked only after the sequence ends, so an element's own error is reported first. With
  // `least` 1 and two readers, an empty array fails with "invalid length 0, expected struct
  // Controls with 1 or 2 elements".
  if (count < least || count > readers.size()) {
    const std::string wanted =
        least == readers.size() ? fmt::format("{} elements", least) : fmt::format("{} or {} elements", least, readers.size());
    return json::fail(in.fail(fmt::format("invalid length {}, expected {} with {}", count, expecting, wanted)));
  }
  return {};
}

// Asks `sound()` before `kind()`; an input that is not sound counts as no array and takes the
// `json::Record` path in the callers.
bool is_array(json::Input in) { return in.sound() && in.kind() == json::Kind::array; }

// An indicator the simulator can work with: both figures above 0 and Max + 20e within the decimal
// type (the largest figure it derives from them).
json::Status check_indicator(json::Input in, const Indicator& indicator) {
  if (indicator.capacity <= Decimal{} || indicator.division <= Decimal{}) {
    return json::fail(in.fail("the indicator's capacity and division must both be above 0"));
  }
  // Both steps are checked because either can leave the decimal type. For Max 60000 and e 10 the
  // product is 200 and the sum 60200, the same load the overload scenario puts on the platform.
  const auto twenty_e = indicator.division.checked_mul(Decimal::from_int(20));
  if (!twenty_e || !indicator.capacity.checked_add(*twenty_e)) {
    return json::fail(in.fail("the indicator's capacity and division are too large for the simulator"));
  }
  return {};
}

}  // namespace

json::Status read_decimal(json::Input in, Decimal& out) {
  if (!in.sound() || in.kind() != json::Kind::string) return json::fail(in.invalid_type("a decimal number as a string"));
  auto parsed = Decimal::parse(in.node().string());
  if (!parsed) return json::fail(in.fail(parsed.error()));
  // Assigned only after a successful parse, so a refused string leaves the caller's value as it
  // was.
  out = *parsed;
  return {};
}

// Both forms write straight into `out` and the range check comes last, so `out` may already hold
// refused figures when this fails; use it only after success.
json::Status read_json(json::Input in, Indicator& out) {
  json::Status status;
  if (is_array(in)) {
    const json::Record::Reader readers[] = {decimal_into(out.capacity), decimal_into(out.division)};
    status = read_fields(in, "struct Indicator", 2, readers);
  } else {
    status = json::Record(in, "struct Indicator", json::UnknownKeys::skip)
                 .required("capacity", decimal_into(out.capacity))
                 .required("division", decimal_into(out.division))
                 .read();
  }
  if (!status) return status;
  return check_indicator(in, out);
}

// The integers are kept as given: an `interval_ms` of 5 stays 5 here and is written back as 5 by
// `settings_value`.
json::Status read_json(json::Input in, SimulatorConfig& out) {
  return json::Record(in, "struct SimulatorConfig", json::UnknownKeys::skip)
      .defaulted("interval_ms", out.interval_ms)
      .defaulted("seed", out.seed)
      .optional("indicator", out.indicator)
      .read();
}

json::Status read_json(json::Input in, Controls& out) {
  // These two readers serve both the array and the object form. The indicator goes through its own
  // `read_json`, so its range check applies here as well.
  const json::Record::Reader indicator = [&out](json::Input value) { return read_json(value, out.indicator); };
  const json::Record::Reader switch_on = [&out](json::Input value) {
    return json::read_json(value, out.send_gross_tare_net);
  };
  if (is_array(in)) {
    const json::Record::Reader readers[] = {indicator, switch_on};
    // Only the indicator is required: an array of one element leaves `send_gross_tare_net` at
    // whatever `out` held before the call.
    return read_fields(in, "struct Controls", 1, readers);
  }
  return json::Record(in, "struct Controls", json::UnknownKeys::skip)
      .required("indicator", indicator)
      .defaulted("send_gross_tare_net", switch_on)
      .read();
}

json::Status read_json(json::Input in, Key& out) {
  static constexpr json::EnumName<Key> kNames[] = {
      {"zero", Key::Zero}, {"tare", Key::Tare}, {"clear_tare", Key::ClearTare}};
  return json::read_enum(in, "enum Key", kNames, out);
}

// `kind` is taken as plain text here; an unknown name is refused later, by `scenario`. The weights
// are likewise only parsed, and rounding and size checks wait until the controls are known.
json::Status read_json(json::Input in, ScenarioInput& out) {
  return json::Record(in, "struct ScenarioInput", json::UnknownKeys::skip)
      .required("kind", out.kind)
      .required("weight", decimal_into(out.weight))
      .defaulted("bolt", decimal_into(out.bolt))
      .defaulted("person", decimal_into(out.person))
      .defaulted("wait_ms", out.wait_ms)
      .defaulted("empty", decimal_into(out.empty))
      .read();
}

nlohmann::ordered_json to_json(const Indicator& indicator) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["capacity"] = indicator.capacity.to_string();
  out["division"] = indicator.division.to_string();
  return out;
}

nlohmann::ordered_json to_json(const Controls& controls) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["indicator"] = to_json(controls.indicator);
  out["send_gross_tare_net"] = controls.send_gross_tare_net;
  return out;
}

// The ordered type writes keys in the order they are assigned, so moving a line changes the
// answer's key order. `steps`, `step_started` and `sent` are left out on purpose.
nlohmann::ordered_json to_json(const Live& live) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["zero_offset"] = live.zero_offset.to_string();
  out["tare"] = decimal_or_null(live.tare);
  out["platform"] = live.platform.to_string();
  out["shown"] = live.shown.to_string();
  out["places"] = live.places;
  out["state"] = live.state;
  out["stable"] = live.stable;
  out["net"] = live.net;
  out["zero"] = live.zero;
  out["message"] = live.message;
  out["scenario"] = live.scenario ? nlohmann::ordered_json(*live.scenario) : nlohmann::ordered_json(nullptr);
  out["running"] = live.running;
  return out;
}

// Uses plain `nlohmann::json`, which sorts object keys, unlike the ordered type in the `to_json`
// functions; the order of these assignments does not matter.
nlohmann::json settings_value(const SimulatorConfig& settings) {
  nlohmann::json out = nlohmann::json::object();
  if (settings.indicator) {
    out["indicator"] = nlohmann::json::object(
        {{"capacity", settings.indicator->capacity.to_string()}, {"division", settings.indicator->division.to_string()}});
  } else {
    out["indicator"] = nullptr;
  }
  out["interval_ms"] = settings.interval_ms;
  out["seed"] = settings.seed;
  return out;
}

}  // namespace scale::simulator
