// File: scale/device_format.h
//
// A device's own decimal places and unit (`implied_decimals` and `unit` of its settings) applied
// to the library's readings: they stand for frames that carry none and take precedence over the
// protocol profile's. The weighing library decodes with the profile alone, so the driver corrects
// each reading before anything is made of it: a value the frame sent without a decimal point gets
// the device's places (its digits kept: "012505" read by a profile of 0 places as 12505 becomes
// 12.505 with 3), a reading whose frame named no unit gets the device's unit, and the kilogram
// figure is worked out again from the result. A value the frame sent with its own point, and a
// unit the frame named, stay as they came.
//
// Whether a value came without a point is told by the profile: `implied_places` gives the places
// the profile's value field puts on a number written without one; a value with exactly those
// places is taken as such. (A profile that lets a point override its implied places, and a frame
// whose point leaves exactly that many places, cannot be told apart; it is read as without one.)
//
// Thread-safety: plain values and pure functions.
//
//   DeviceFormat format{device.implied_decimals, kg, implied_places(profile)};
//   apply(format, reading);   // 12505 kg becomes 12.505 kg
#pragma once

#include <cstdint>
#include <optional>

#include "brv_weigh/protocol/profile.h"
#include "brv_weigh/reading.h"

namespace scale::driver {

// The places a value written without a decimal point gets from `profile`: the number format of
// an ASCII profile's value field (its own, else the section's); the `decimals` of a binary value
// field that carries no point (integers, BCD, hexadecimal digits, decimal text) and has no scale
// factor. None where it cannot be told: no value field, a float field, a scale factor.
std::optional<std::uint32_t> implied_places(const brv_weigh::protocol::Profile& profile);

struct DeviceFormat {
  std::optional<std::uint8_t> places;            // the device's implied decimals
  std::optional<brv_weigh::reading::Unit> unit;  // the device's unit
  std::optional<std::uint32_t> profile_places;   // implied_places of the profile the device is read with

  bool is_empty() const { return !places && !unit; }
};

// Applies `format` to `reading` (see the file comment). A value whose digits do not fit the
// decimal type at the new places is left as it came.
void apply(const DeviceFormat& format, brv_weigh::reading::Reading& reading);

}  // namespace scale::driver
