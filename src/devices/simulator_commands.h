// File: devices/simulator_commands.h
//
// The Hardware & Legal screen's controls of a simulated scale: `simulator_controls` and
// `simulator_live` (anyone: copies of the device's Controls and Live), `simulator_set`,
// `simulator_key`, `simulator_preset_tare` and `simulator_scenario` (a Console Admin). They act on
// the pair the Reader keeps for the device id (made with the defaults on first use), whether the
// device is running, stopped or not saved at all. The Reader keeps a pair for the whole run, so ids
// of no saved device may hold at most kUnsavedSimulators pairs (kTooManyUnsaved past that).
// Arguments are read before the access check; nothing here writes the audit log or emits an event.
//
// Thread-safety: run on the dispatcher thread beside the simulator's transport; at most one of the
// pair's two locks is held at a time (Controls copied and released before Live is taken).
#pragma once

#include <cstddef>
#include <string_view>

#include "kernel/dispatcher.h"

namespace devices {

// The most simulator pairs kept for ids that name no saved device: far more than a screen uses,
// few enough that ids from nowhere cannot grow the memory.
inline constexpr std::size_t kUnsavedSimulators = 64;
inline constexpr const char* kTooManyUnsaved =
    "The simulator already keeps {} scales that are not in the hardware list. Add this one to the hardware list "
    "first.";

void register_simulator_commands(kernel::Dispatcher& dispatcher);

}  // namespace devices
