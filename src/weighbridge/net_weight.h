// File: weighbridge/net_weight.h
//
// Gross and tare in one unit, as decimals: the tare is locked in kilograms and a gross weighed
// elsewhere may be stored in another unit ("MT"), so the tare is first brought into the gross's
// unit, and both are compared and subtracted as exact decimals of their shortest decimal texts
// (12340.5 - 5000.2 is 7340.3, not 7340.299999999999).
//
// Thread-safety: pure functions.
//
//   auto tare = tare_in_unit(5000, "MT");          // 5
//   auto net = net_weight(12.5, *tare);             // 7.5
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace weighbridge {

// The refusal for a gross in a unit this console cannot convert from kilograms ("{}": the unit).
inline constexpr std::string_view UNKNOWN_GROSS_UNIT =
    "This weighment's gross weight is in \"{}\", a unit this console cannot compare with kg.";

// `tare_kg` in `unit` ("kg", "g", "t", "MT" or "tonne", any letter case, blanks around ignored).
[[nodiscard]] util::Result<double> tare_in_unit(double tare_kg, std::string_view unit);

// gross < tare, decided on the decimals (doubles only when a value has no short decimal).
bool tare_above_gross(double gross, double tare);

// gross - tare, computed on the decimals.
double net_weight(double gross, double tare);

}  // namespace weighbridge
