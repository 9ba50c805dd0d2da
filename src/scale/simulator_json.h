// File: scale/simulator_json.h
//
// JSON of the built-in simulator's records: the `simulator` settings of a device record, the
// `Controls` and `Live` the simulator commands answer and take, a key and a scenario's figures.
//
// Reading follows the settings record rules: keys matched exactly, unlisted keys ignored, an absent
// key takes its default, integers within their width, decimals as JSON strings holding a plain or
// exponent-notation number (a JSON number is refused). `Indicator` and `Controls` may also be given
// as arrays of their values in field order. An indicator whose capacity or division is 0 or below,
// or so large that Max + 20e is beyond the decimal type, is refused.
//
// Writing: decimals as strings with every digit they were read with; `Controls` and `Live` keep
// their declared key order (command answers); the settings keep their keys in ascending order (the
// devices document).
//
// Thread-safety: plain functions over the caller's values.
//
//   auto controls = json::read_value<scale::simulator::Controls>(args["controls"]);
//   nlohmann::ordered_json answer = scale::simulator::to_json(live);
#pragma once

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "scale/simulator.h"
#include "scale/simulator_scenarios.h"

namespace scale::simulator {

// A decimal number written as a JSON string ("14000", "0.005", "-3", "1.5e3").
json::Status read_decimal(json::Input in, Decimal& out);

json::Status read_json(json::Input in, Indicator& out);
json::Status read_json(json::Input in, SimulatorConfig& out);
json::Status read_json(json::Input in, Controls& out);
// "zero", "tare" or "clear_tare".
json::Status read_json(json::Input in, Key& out);
json::Status read_json(json::Input in, ScenarioInput& out);

// {"capacity": "60000", "division": "10"}
nlohmann::ordered_json to_json(const Indicator& indicator);
// {"indicator": {...}, "send_gross_tare_net": false}
nlohmann::ordered_json to_json(const Controls& controls);
// The keys of `Live` in declared order, decimals as strings, absent values null; the scenario's
// steps and clock are internal and never written.
nlohmann::ordered_json to_json(const Live& live);
// The `simulator` settings as the devices document writes them: {"indicator", "interval_ms", "seed"}.
nlohmann::json settings_value(const SimulatorConfig& settings);

}  // namespace scale::simulator
