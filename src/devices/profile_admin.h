// File: devices/profile_admin.h
//
// Removing and confirming an imported protocol profile (the Hardware & Legal screen's row menu).
// Both need a signed-in Console Admin and a reason that goes into the audit log as given; each
// change of the table `weigh_profiles` is followed by a reload of the shared registry. A refusal
// leaves the table, the registry and the audit log as they were.
//
// Thread-safety: each database step takes the vehicle::Store lock for itself; no lock is held while
// the library checks the documents.
//
//   UTIL_RETURN_IF_ERROR(devices::remove_profile(app, store, operators, "acme-x1", "scale replaced"));
//   UTIL_RETURN_IF_ERROR(devices::confirm_profile(store, operators, "acme-x1", "checked against 5 t"));
#pragma once

#include <string_view>

#include "core/app_handle.h"
#include "operators/operators.h"
#include "util/result.h"
#include "vehicle/store.h"
#include "scale/profile_registry.h"

namespace devices {

inline constexpr std::string_view kSayWhyRemoved = "Say why the profile is removed.";
inline constexpr std::string_view kSayHowChecked = "Say how the profile was checked.";
inline constexpr std::string_view kNoSuchProfile = "There is no such profile.";
inline constexpr std::string_view kProfileInUse =
    "A device is read with this profile. Choose another profile for it first.";
inline constexpr std::string_view kAlreadyConfirmed = "That profile is already confirmed.";

// Deletes the listed profile `id` when no saved device names it; records `weigh_profile.removed`.
// Refusals: require_operator's, kSayWhyRemoved, kNoSuchProfile (also for a stored document the
// registry left out), kProfileInUse, the database's error text.
[[nodiscard]] util::Status remove_profile(const core::AppHandle& app, vehicle::Store& store,
                                          operators::Operators& operators, scale::driver::ProfileRegistry& profiles,
                                          std::string_view id, std::string_view reason);

// Sets the stored draft `id` to "confirmed" after the library has checked it with every other
// stored profile; records `weigh_profile.confirmed`. Refusals: require_operator's, kSayHowChecked,
// kNoSuchProfile, the JSON reader's text for a body that is not JSON, kAlreadyConfirmed,
// "The profile failed brv-weigh's checks: {}", the database's error text.
[[nodiscard]] util::Status confirm_profile(vehicle::Store& store, operators::Operators& operators,
                                           scale::driver::ProfileRegistry& profiles, std::string_view id,
                                           std::string_view reason);

}  // namespace devices
