// File: devices/simulator_commands.h
//
// The Hardware & Legal screen's controls of a simulated scale: `simulator_controls` and
// `simulator_live` (anyone: copies of the device's Controls and Live), `simulator_set`,
// `simulator_key`, `simulator_preset_tare` and `simulator_scenario` (a Console Admin). They act on
// the pair the Reader keeps for the device id (made with the defaults on first use), running or
// not; the id must name a saved simulator device (printer::kEntryNotFound, kNotASimulator), since
// the Reader keeps a pair for the whole run. Arguments are read before the access check; nothing
// here writes the audit log or emits an event.
//
// Thread-safety: run on the dispatcher thread beside the simulator's transport; at most one of the
// pair's two locks is held at a time (Controls copied and released before Live is taken).
#pragma once

#include <string_view>

#include "lib/dispatcher.h"

namespace devices {

inline constexpr std::string_view kNotASimulator = "That device is not a simulator.";

void register_simulator_commands(lib::Dispatcher& dispatcher);

}  // namespace devices
