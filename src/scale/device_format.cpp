/*
 * Finds how many decimal places a protocol profile puts on a value sent without a point, then uses
 * that to rewrite decoded readings with the device's own places and unit. `implied_places` picks
 * the helper for the profile's decoder, and its answer reaches `apply` as `format.profile_places`;
 * without it `apply` can still set the unit but leaves the digits alone.
 */
#include "scale/device_format.h"

#include <algorithm>

namespace scale::driver {

namespace protocol = brv_weigh::protocol;
namespace reading = brv_weigh::reading;

namespace {

std::optional<std::uint32_t> ascii_places(const protocol::AsciiConfig& ascii) {
  const auto field = std::find_if(ascii.fields.begin(), ascii.fields.end(), [](const protocol::AsciiField& f) {
    return f.role == protocol::AsciiFieldRole::Value;
  });
  if (field == ascii.fields.end()) return std::nullopt;
  // The field's number format replaces the section's as a whole; the two are not merged.
  return field->number.value_or(ascii.number).implied_decimals;
}

std::optional<std::uint32_t> binary_places(const protocol::BinaryConfig& binary) {
  const auto field = std::find_if(binary.fields.begin(), binary.fields.end(), [](const protocol::BinaryField& f) {
    return f.role == protocol::BinaryFieldRole::Value;
  });
  if (field == binary.fields.end() || field->scale_factor) return std::nullopt;
  if (field->kind == protocol::BinaryFieldKind::F32 || field->kind == protocol::BinaryFieldKind::F64) {
    return std::nullopt;
  }
  return field->decimals;
}

}  // namespace

std::optional<std::uint32_t> implied_places(const protocol::Profile& profile) {
  if (const auto* ascii = profile.decoder.get_if<protocol::AsciiConfig>()) return ascii_places(*ascii);
  if (const auto* binary = profile.decoder.get_if<protocol::BinaryConfig>()) return binary_places(*binary);
  return std::nullopt;
}

void apply(const DeviceFormat& format, reading::Reading& reading) {
  if (format.is_empty()) return;
  bool changed = false;
  // The digits stay and only the point moves: with 1 profile place and 2 device places, 1250.5
  // (mantissa 12505) becomes 125.05, while 1250.55 has 2 places, not 1, and is left alone.
  if (format.places && format.profile_places && reading.value && reading.value->scale() == *format.profile_places &&
      *format.places != *format.profile_places) {
    const brv_weigh::Decimal& value = *reading.value;
    if (auto placed = brv_weigh::Decimal::from_parts(value.mantissa(), value.is_negative(), *format.places)) {
      reading.value = *placed;
      changed = true;
    }
  }
  // A unit without `unit_text` was not named by the frame, so the device's may replace it.
  if (format.unit && !reading.unit_text && reading.unit != format.unit) {
    reading.unit = format.unit;
    changed = true;
  }
  if (!changed) return;
  // Cleared first, so a changed reading that lacks a value or a unit keeps no kilogram figure from
  // before the change.
  reading.normalized_kg.reset();
  if (reading.value && reading.unit) reading.normalized_kg = reading::to_kg(*reading.value, *reading.unit);
}

}  // namespace scale::driver
