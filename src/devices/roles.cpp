/*
 * Settles which scale serves a role, on two levels: the saved setting, changed by
 * set_scale_for_role, and the scale the Reader follows now, changed by choose_scale.
 * scale_choices_for shows both side by side, as default and chosen. choose_scale accepts only ids
 * from that same list, so what is offered and what is accepted cannot follow different rules.
 */
#include "devices/roles.h"

#include <fmt/format.h>

#include "core/station_config.h"
#include "printer/lookup.h"
#include "scale/devices_document.h"
#include "scale/normalize.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using scale::config::DeviceConfig;
using scale::config::DevicesConfig;
using scale::config::DeviceType;

// The reference points into the given document, so assigning to it edits that document. Unlike
// saved_scale it has no fallback: an unset prep_scale is returned as unset.
std::optional<std::string>& role_field(DevicesConfig& devices, serial::Role role) {
  return role == serial::Role::prep ? devices.prep_scale : devices.primary_scale;
}

// The weighbridge takes only DeviceType::scale. Other roles take weigh_scale and also the scale
// saved for the role, whatever its scale type. With primary_scale "s1" of type scale and no
// prep_scale, saved_scale answers "s1" for prep, so s1 is offered there too. A disabled device is
// left out even when it is the saved one.
bool fits_role(const DeviceConfig& device, serial::Role role, const std::optional<std::string>& saved) {
  if (!device.enabled || !scale::config::is_scale(device.device_type)) return false;
  if (role == serial::Role::weighbridge) return device.device_type == DeviceType::scale;
  return device.device_type == DeviceType::weigh_scale || saved == device.id;
}

// No status at all counts as not connected, and receiving counts as connected.
bool is_connected(const std::optional<scale::runner::DeviceStatus>& status) {
  return status && (status->state == scale::runner::ConnState::connected ||
                    status->state == scale::runner::ConnState::receiving);
}

std::string plain_number(const brv_weigh::Decimal& value) { return value.normalized().to_string(); }

}  // namespace

nlohmann::ordered_json ScaleChoice::serialize() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["name"] = name;
  out["device_type"] = std::string(scale::config::name(device_type));
  out["range"] = range;
  out["chosen"] = chosen;
  // The member has another name than the key because default is a reserved word in C++.
  out["default"] = is_default;
  out["connected"] = connected;
  return out;
}

// Prep borrows the primary scale while it has none of its own. With primary "a" and prep unset
// both roles give "a"; once prep is "b", prep gives "b". The result is empty when neither applies.
std::optional<std::string> saved_scale(const DevicesConfig& devices, serial::Role role) {
  if (role == serial::Role::prep && devices.prep_scale) return devices.prep_scale;
  return devices.primary_scale;
}

// With a max of 60, an e of 0.02 and no unit the text is "Max 60 kg · e 0.02 kg". With e alone the
// separator is left out, and with neither the text is empty.
std::string scale_range_text(const DeviceConfig& device) {
  const std::string unit =
      device.unit ? std::string(scale::normalize::symbol(*device.unit)) : std::string("kg");
  std::string text;
  if (device.legal.max) text = fmt::format("Max {} {}", plain_number(*device.legal.max), unit);
  if (device.legal.e) {
    if (!text.empty()) text += " \u00B7 ";
    text += fmt::format("e {} {}", plain_number(*device.legal.e), unit);
  }
  return text;
}

nlohmann::json device_audit_value(const DeviceConfig& device) {
  return nlohmann::json{{"name", device.name}, {"settings", device.protected_view()}};
}

util::Status set_scale_for_role(const kernel::App& app, const std::optional<std::string>& id, serial::Role role,
                                const ChangeRequest& request) {
  const char* action = role == serial::Role::prep ? "device.prep_scale_changed" : "device.weighing_scale_changed";
  UTIL_RETURN_IF_ERROR(change_devices(app, request, {.action = action, .target = id},
                                      [&](DevicesConfig& devices, audit::NewAuditEntry& entry) -> util::Status {
                                        // No id means that the role is cleared, so there is no
                                        // device to look up or test.
                                        if (id) {
                                          const DeviceConfig* device = devices.device(*id);
                                          if (device == nullptr) return util::fail(std::string(printer::kEntryNotFound));
                                          if (!scale::config::is_scale(device->device_type))
                                            return util::fail(std::string(kNotAScaleForScreens));
                                        }
                                        std::optional<std::string>& field = role_field(devices, role);
                                        // The old value has to be read before the next assignment
                                        // overwrites it through the reference. A role without a
                                        // scale leaves old_value unset.
                                        if (field) entry.old_value = nlohmann::json(*field);
                                        field = id;
                                        return util::ok();
                                      }));
  // Reached only when change_devices succeeded, so a refused change does not disturb what the
  // Reader follows.
  serial::follow_configured_scales(app);
  return util::ok();
}

std::vector<ScaleChoice> scale_choices_for(const kernel::App& app, serial::Role role) {
  const DevicesConfig devices = printer::saved_devices(app);
  serial::Reader& reader = app.states().get<serial::Reader>();
  // Followed and saved may differ: with "b" followed and "a" saved, b is marked chosen and a
  // default. An empty optional equals no id, so then no row gets that mark.
  const std::optional<std::string> followed = reader.followed(role);
  const std::optional<std::string> saved = saved_scale(devices, role);

  std::vector<ScaleChoice> choices;
  for (const DeviceConfig& device : devices.devices) {
    if (!fits_role(device, role, saved)) continue;
    choices.push_back({.id = device.id,
                       .name = device.name,
                       .device_type = device.device_type,
                       .range = scale_range_text(device),
                       .chosen = followed == device.id,
                       .is_default = saved == device.id,
                       .connected = is_connected(reader.status(device.id))});
  }
  return choices;
}

util::Status choose_scale(const kernel::App& app, serial::Role role, const std::string& id) {
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(app.states(), operators::Need::any_person));

  // The list is built anew for each choice, so a scale disabled since the screen was drawn is
  // refused.
  const auto choices = scale_choices_for(app, role);
  const bool offered = std::any_of(choices.begin(), choices.end(), [&](const ScaleChoice& c) { return c.id == id; });
  if (!offered) return util::fail(std::string(kCannotWeighHere));

  serial::Reader& reader = app.states().get<serial::Reader>();
  const std::optional<std::string> before = reader.followed(role);
  // Choosing the followed scale again succeeds without an audit entry. When none is followed, the
  // empty optional differs from every id and the choice goes through.
  if (before == id) return util::ok();
  reader.set_followed(role, id);

  // The target is the new scale and old_value the previous one; new_value names the role, since
  // the ids alone do not tell which role changed.
  audit::NewAuditEntry entry{.action = "scale.chosen",
                             .actor = actor,
                             .target = id,
                             .new_value = nlohmann::json{{"role", std::string(serial::name(role))}}};
  if (before) entry.old_value = nlohmann::json(*before);
  app.states().get<vehicle::Store>().audit(entry);
  return util::ok();
}

}  // namespace devices
