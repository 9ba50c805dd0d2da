// File: brv_weigh/protocol/builtin.h
//
// The protocol profile of the console's built-in scale simulator, compiled into the library from
// profiles/dravenley-simulator.json: a continuous ASCII stream of a status byte and a signed
// seven-character weight in kilograms, ended by CR LF.
//
// Thread-safety: constant data. Units: none.
//
//   brv_weigh::protocol::Registry registry;
//   auto added = registry.import_json(brv_weigh::protocol::builtin_simulator_profile_json());
#pragma once

#include <string_view>

namespace brv_weigh::protocol {

// The id under which the simulator's profile registers.
inline constexpr std::string_view kSimulatorProfileId = "dravenley-simulator";

// The document's text exactly as the file holds it.
std::string_view builtin_simulator_profile_json();

}  // namespace brv_weigh::protocol
