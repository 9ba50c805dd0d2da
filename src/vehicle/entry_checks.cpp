/*
 * Decides whether a vehicle entry or movement may be saved, and under which slot a picture is
 * stored. The checks read form members through member_text and answer the first refusal they meet,
 * except the photo check, which gathers all missing labels into one sentence. check_entry_form
 * chains the purchase order, invoice, driver and seal checks, each applied only when the form
 * calls for it. Nothing is kept between calls; the slot table here and REQUIRED_PHOTO_SLOTS have
 * to agree.
 */
#include "vehicle/entry_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/read.h"
#include "util/text.h"

namespace vehicle {
namespace {

// The member `key` of `form` as trimmed text; empty when missing or not text.
std::string member_text(const nlohmann::json& form, std::string_view key) {
  // Numbers and booleans count as missing too: `sealed` sent as the number 1 does not equal the
  // text "1", and the seal is then not checked.
  if (!form.is_object()) return {};
  const auto found = form.find(key);
  if (found == form.end() || !found->is_string()) return {};
  return std::string(util::trim_white_space(found->get_ref<const std::string&>()));
}

bool loaded_and_coming_in(const nlohmann::json& form) {
  return member_text(form, "vehicle_direction") == "in" && member_text(form, "load_status") == "loaded";
}

// Compares the slot as the screen sent it, before stored_photo_slot maps it; after that mapping a
// "seal" picture could no longer be told from the others.
bool has_photo(const std::vector<PhotoIn>& photos, std::string_view slot) {
  return std::any_of(photos.begin(), photos.end(), [slot](const PhotoIn& photo) { return photo.slot == slot; });
}

// The driver: the first contact whose `role` is exactly "driver" and whose name is not blank. The
// phone is checked for being there, not for its digits.
std::optional<std::string> check_driver(const nlohmann::json& form) {
  static constexpr std::string_view kNoDriver = "Add the driver as a contact, with their phone number.";
  // The contacts arrive as a text that itself holds a JSON array. An array nested directly in the
  // form reads as empty text and is refused.
  const auto contacts = json::parse_value(member_text(form, "vehicle_contacts"));
  if (!contacts || !contacts->is_array()) return std::string(kNoDriver);
  for (const auto& contact : *contacts) {
    if (!contact.is_object()) continue;
    const auto role = contact.find("role");
    // Unlike name and phone, the role is compared untrimmed, so " driver" does not count.
    if (role == contact.end() || !role->is_string() || role->get_ref<const std::string&>() != "driver") continue;
    const std::string name = member_text(contact, "name");
    if (name.empty()) continue;
    // The first named driver decides. With driver A lacking a phone and driver B having one, the
    // save is refused for A and B is not looked at.
    if (member_text(contact, "phone").empty()) {
      return fmt::format("Add a 10-digit phone number for the driver, {}.", name);
    }
    return std::nullopt;
  }
  return std::string(kNoDriver);
}

std::optional<std::string> check_seal(const nlohmann::json& form, const std::vector<PhotoIn>& photos) {
  const std::string condition = member_text(form, "seal_condition");
  if (condition != "intact" && condition != "broken" && condition != "missing")
    return "Choose the seal's condition: intact, broken or missing.";
  const std::string found = member_text(form, "seal_found");
  if (condition != "missing" && found.empty()) return "Enter the seal number found on the container.";
  const std::string expected = member_text(form, "seal_expected");
  // An intact seal needs a note only when an expected number was given and differs: expected "123"
  // and found "124" needs one, an empty expected number does not. A broken or missing seal needs
  // one in either case.
  const bool needs_note = condition != "intact" || (!expected.empty() && expected != found);
  if (needs_note && member_text(form, "seal_note").empty()) return "Note what is wrong with the seal.";
  // Asked for whatever the condition, a missing seal included.
  if (!has_photo(photos, "seal")) return "Take the photo of the seal.";
  return std::nullopt;
}

}  // namespace

std::string_view stored_photo_slot(std::string_view slot) {
  // The answer points into this table, not into the argument, so it stays valid after the caller's
  // text is gone. A slot added to REQUIRED_PHOTO_SLOTS must be added here as well, or its pictures
  // are stored as "others".
  static constexpr std::string_view kKept[] = {"front", "back", "side", "others", "chassis", "bed_level"};
  for (std::string_view kept : kKept)
    if (slot == kept) return kept;
  return "others";
}

std::optional<std::string> check_purchase_order(const nlohmann::json& form, bool for_movement) {
  if (!form.is_object()) return std::nullopt;
  const bool needed = for_movement ? member_text(form, "purpose") == "delivery" : loaded_and_coming_in(form);
  // Any text that is not blank passes; whether such an order exists is not looked up here.
  if (!needed || !member_text(form, "expected_po_id").empty()) return std::nullopt;
  if (for_movement) return "Choose the purchase order this delivery brings material for.";
  return "A loaded vehicle coming in needs its purchase order. Choose the order it brings material for.";
}

std::optional<std::string> check_required_photos(const std::vector<PhotoIn>& photos) {
  std::string missing;
  for (const auto& required : REQUIRED_PHOTO_SLOTS) {
    // With only "front" and "side" sent, the sentence ends in "Rear, Bed Level, Chassis". Several
    // pictures of one slot count once, and unknown slots are ignored.
    if (has_photo(photos, required.slot)) continue;
    if (!missing.empty()) missing += ", ";
    missing += required.label;
  }
  if (missing.empty()) return std::nullopt;
  return fmt::format("Take every photo of the vehicle. Still needed: {}.", missing);
}

std::optional<std::string> check_entry_form(const nlohmann::json& form, const std::vector<PhotoIn>& photos) {
  if (!form.is_object() || form.empty()) return std::nullopt;
  if (auto refusal = check_purchase_order(form, false)) return refusal;
  if (loaded_and_coming_in(form)) {
    if (member_text(form, "invoice_number").empty())
      return "Enter the invoice number. A loaded vehicle coming in needs it.";
    if (auto refusal = check_driver(form)) return refusal;
  }
  // Applies in either direction and whatever the load, so it stands outside the block for loaded
  // vehicles coming in.
  if (member_text(form, "sealed") == "1") return check_seal(form, photos);
  return std::nullopt;
}

}  // namespace vehicle
