// File: brv_weigh/protocol/indication.h
//
// Two small records that the ASCII and the binary decoder sections share: `NumberFormat` (how a
// weight is written as text) and `Indication` (what a status token, a status bit or a flag byte
// says about the weight: stable, at zero, overload, underload, weight mode, device error).
//
// Thread-safety: plain values. Units: none.
//
//   Indication stable{.stable = true};
//   NumberFormat comma{.decimal_comma = true, .implied_decimals = 2};
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brv_weigh/reading.h"

namespace brv_weigh::protocol {

// How a number is written in a frame's text: an optional sign, then digits with at most one
// separator. Every member off or 0 by default.
struct NumberFormat {
  bool decimal_comma = false;            // the separator is "," instead of "."
  std::uint8_t implied_decimals = 0;     // places of a number written without a separator
  bool point_overrides_implied = false;  // a number with a separator is taken as written
  bool allow_inner_spaces = false;       // white space between the sign and the first digit
  friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

// What a piece of a frame tells; an empty indication tells nothing. Absent members are not told.
struct Indication {
  std::optional<bool> stable;  // stable (true) or moving (false)
  std::optional<bool> zero;    // at zero or not
  bool overload = false;
  bool underload = false;
  std::optional<reading::WeightMode> mode;
  std::optional<std::string> error;  // a device error with this text
  friend bool operator==(const Indication&, const Indication&) = default;
};

}  // namespace brv_weigh::protocol
