// File: devices/profile_list.h
//
// The list of imported protocol profiles as the Hardware & Legal screen shows it: one
// `ProfileSummary` for every document stored in `weigh_profiles` that the shared registry holds now
// (a stored document the last reload left out has no row; the simulator's built-in profile is never
// stored, so never listed), with whether a saved device names it. Also the small pieces the profile
// import and the confirmation share: the other stored bodies, the refusal of the library's checks
// and the pretty text a confirmed document is stored as.
//
// Thread-safety: `profile_list` takes the vehicle::Store lock only while it reads the table, never
// while it reads the station settings or the registry; the rest are pure functions.
//
//   for (const auto& row : devices::profile_list(app, store)) answer.push_back(row.to_json());
//   auto built = scale::driver::build(devices::other_profile_bodies(stored, id));
//   if (!built) return util::fail(devices::checks_failed(built.error()));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brv_weigh/protocol/profile.h"
#include "core/app_handle.h"
#include "scale/weigh_profiles.h"
#include "vehicle/store.h"
#include "scale/profile_registry.h"

namespace devices {

// The serial line a profile names, without its flow control.
struct ProfileSerial {
  std::uint32_t baud_rate = 0;
  std::uint8_t data_bits = 8;
  std::string parity;  // "none", "odd", "even", "mark" or "space"
  std::uint8_t stop_bits = 1;
};

// One row of the list.
struct ProfileSummary {
  std::string id;
  std::uint32_t version = 0;
  std::string name;
  std::string description;  // "" when the document has none
  std::string source = "imported";
  std::string status;                   // "draft", "confirmed" or "hardware_verified"
  std::optional<ProfileSerial> serial;  // none: the profile has no serial section
  std::string mode;                     // the mode's `kind`; "" when it cannot be written
  bool in_use = false;                  // a saved device names the profile in `weigh_profile`

  // {"id", "version", "name", "description", "source", "status", "serial", "mode", "in_use"}, in
  // that order; `serial` as {"baud_rate", "data_bits", "parity", "stop_bits"} or null.
  nlohmann::ordered_json to_json() const;
};

// The row of a registered profile; `in_use` as given.
ProfileSummary profile_row(const brv_weigh::protocol::Profile& profile, bool in_use);

// The rows, in ascending order of id. Never fails: an unreadable table gives no rows, settings
// without devices make every `in_use` false.
std::vector<ProfileSummary> profile_list(const core::AppHandle& app, vehicle::Store& store,
                                         const scale::driver::ProfileRegistry& profiles);

// The bodies of the stored profiles whose id is not exactly `id`, in their order.
std::vector<std::string> other_profile_bodies(const std::vector<scale::weigh_profiles::StoredProfile>& stored,
                                              std::string_view id);

// "The profile failed brv-weigh's checks: {text}"
std::string checks_failed(std::string_view text);

// The document as stored after a change: two-space indentation, one member or element per line,
// keys in byte order, no line break at the end.
std::string profile_text(const nlohmann::json& document);

}  // namespace devices
