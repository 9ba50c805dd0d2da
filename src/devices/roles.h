// File: devices/roles.h
//
// Which scale each weighing screen weighs with. The devices document saves a default per screen
// (`primary_scale` for the Weighbridge; `prep_scale` for Material Preparation, which falls back to
// `primary_scale`); the Reader follows one device per screen. Here:
// - `set_scale_for_role`, the settings change that saves a screen's default (`device_set_primary`);
// - `scale_choices_for`, the scales a screen may weigh with (`scale_choices`, `choose_scale`);
// - `choose_scale`, a signed-in person's switch of the followed scale for the rest of the run;
// - the range text of a scale and the audit value of a device.
//
// Thread-safety: any thread. The Reader's own locks are taken one at a time inside its calls; no
// lock of this module is held across a call into the Reader or the store.
//
//   UTIL_RETURN_IF_ERROR(devices::set_scale_for_role(app, id, serial::Role::prep, {reason, approval}));
//   for (const devices::ScaleChoice& choice : devices::scale_choices_for(app, serial::Role::weighbridge)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/change.h"
#include "scale/config.h"
#include "serial/reader.h"

namespace devices {

inline constexpr std::string_view kMissingProfile =
    "Choose the protocol profile the scale talks with, or use Find Settings.";
inline constexpr std::string_view kNotAScaleForScreens = "Only a weighbridge or a weigh scale can weigh for a screen.";
inline constexpr std::string_view kCannotWeighHere = "That scale can't weigh for this screen.";

// One scale offered to a screen.
struct ScaleChoice {
  std::string id;
  std::string name;
  scale::config::DeviceType device_type = scale::config::DeviceType::scale;
  std::string range;       // scale_range_text
  bool chosen = false;     // the screen follows it now
  bool is_default = false;  // the screen's saved default
  bool connected = false;  // running, and connected or receiving

  // Keys id, name, device_type, range, chosen, default, connected, in that order.
  nlohmann::ordered_json serialize() const;
};

// The saved default of a role: primary_scale for the Weighbridge; prep_scale, else primary_scale,
// for Material Preparation.
std::optional<std::string> saved_scale(const scale::config::DevicesConfig& devices, serial::Role role);

// "Max 60000 kg · e 20 kg": the legal maximum and scale interval without trailing fraction zeros,
// each with the unit symbol ("kg" without a unit); "" when neither is set. The minimum is not shown.
std::string scale_range_text(const scale::config::DeviceConfig& device);

// {"name": the device's name, "settings": its protected view}: the audit value of a device.
nlohmann::json device_audit_value(const scale::config::DeviceConfig& device);

// Saves `id` (or, with none, no device) as the role's default and records
// `device.weighing_scale_changed` or `device.prep_scale_changed`; then follows the saved scales.
// Refusals, in order: the settings-change guard, "That hardware entry was not found.",
// kNotAScaleForScreens, the settings save's sentence.
[[nodiscard]] util::Status set_scale_for_role(const kernel::App& app, const std::optional<std::string>& id,
                                              serial::Role role, const ChangeRequest& request);

// The enabled scales that can weigh for `role`, in saved order. Never fails.
std::vector<ScaleChoice> scale_choices_for(const kernel::App& app, serial::Role role);

// Makes `role` follow `id` for the rest of the run (the saved defaults are untouched) and records
// `scale.chosen` when the followed device changes. Refusals: require_operator's sentences,
// kCannotWeighHere for an id the role's list does not hold.
[[nodiscard]] util::Status choose_scale(const kernel::App& app, serial::Role role, const std::string& id);

}  // namespace devices
