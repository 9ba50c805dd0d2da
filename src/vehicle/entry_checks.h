// File: vehicle/entry_checks.h
//
// The checks a vehicle entry or a gate movement passes before anything of it is written. Each
// answers none, or the one sentence the save is refused with.
//
// Form members are read as text trimmed of white space at both ends; a member that is missing or
// not text counts as empty.
//
// Thread-safety: pure functions.
//
//   if (auto refusal = check_entry_form(fields)) return util::fail(*refusal);
//   if (auto refusal = check_required_photos(photos)) return util::fail(*refusal);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vehicle/records.h"

namespace vehicle {

// The photos every entry and movement carries, in the order their labels are listed.
struct RequiredPhotoSlot {
  std::string_view slot;
  std::string_view label;
};
inline constexpr RequiredPhotoSlot REQUIRED_PHOTO_SLOTS[] = {
    {"front", "Front"}, {"back", "Rear"}, {"side", "Side"}, {"bed_level", "Bed Level"}, {"chassis", "Chassis"},
};

// The slots a picture is stored under; any other slot (the seal's among them) is stored as others.
std::string_view stored_photo_slot(std::string_view slot);

// The purchase order a load needs. An entry (`for_movement` false): a loaded vehicle coming in
// needs `expected_po_id`. A movement: a `purpose` of "delivery" needs it. A form that is not an
// object passes.
std::optional<std::string> check_purchase_order(const nlohmann::json& form, bool for_movement);

// "Take every photo of the vehicle. Still needed: {}." with the labels of the missing slots.
std::optional<std::string> check_required_photos(const std::vector<PhotoIn>& photos);

// The checks of an entry's form in their order: purchase order; for a loaded vehicle coming in the
// invoice number and the driver with a phone; for a sealed container its seal. A form that is not
// an object, or has no member, passes. `photos` are looked at only for the seal's photo.
std::optional<std::string> check_entry_form(const nlohmann::json& form, const std::vector<PhotoIn>& photos);

}  // namespace vehicle
