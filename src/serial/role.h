// File: serial/role.h
//
// The screen a scale weighs for: `weighbridge` (the Weighbridge screen, a truck scale with the
// platform's story; the default when no role is given) or `prep` (Material Preparation and the
// refinery bench). One device may serve both roles. Every per-role loop runs in the order of ROLES.
//
// Thread-safety: plain values and pure functions.
//
//   auto role = serial::role_from_json(args["role"]);   // "prep" or {"prep": ...}
//   for (serial::Role each : serial::ROLES) ...
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kernel/args.h"
#include "util/result.h"

namespace serial {

enum class Role : std::uint8_t { weighbridge, prep };

inline constexpr std::array<Role, 2> ROLES{Role::weighbridge, Role::prep};

// "weighbridge" or "prep".
std::string_view name(Role role);

// A role from the JSON string "weighbridge" or "prep", or from an object with that single key;
// anything else is refused with a short cause naming what was found.
[[nodiscard]] util::Result<Role> role_from_json(const nlohmann::json& value);

// The optional `role` argument of a command: weighbridge when missing or null; a value that is not
// a role fails as an invalid argument of the command.
[[nodiscard]] util::Result<Role> optional_role_arg(const kernel::Args& args);

}  // namespace serial
