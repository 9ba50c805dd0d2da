// File: brv_weigh/protocol/indication.h
//
// Two small records that the ASCII and the binary decoder sections share: `NumberFormat` (how a
// weight is written as text, and the parser of such text) and `Indication` (what a status token,
// a status bit or a flag byte says about the weight: stable, at zero, overload, underload, weight
// mode, device error).
//
// Thread-safety: plain values; `NumberFormat::parse` is a pure function. Units: none.
//
//   Indication stable{.stable = true};
//   NumberFormat comma{.decimal_comma = true, .implied_decimals = 2};
//   auto weight = NumberFormat::parse(bytes, comma);   // "12,5" gives 12.5; "1250" gives 12.50
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "brv_weigh/bytes.h"
#include "brv_weigh/decimal.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::protocol {

// Why a text gives no number: it overflows (a mantissa of 2^96 or more, or more than 28 places),
// or it is refused for `reason`.
struct NumberRefusal {
  bool overflow = false;
  std::string reason;  // empty for an overflow
  friend bool operator==(const NumberRefusal&, const NumberRefusal&) = default;
};

// How a number is written in a frame's text: an optional sign, then digits with at most one
// separator. Every member off or 0 by default.
struct NumberFormat {
  bool decimal_comma = false;            // the separator is "," instead of "."
  std::uint8_t implied_decimals = 0;     // places of a number written without a separator
  bool point_overrides_implied = false;  // a number with a separator is taken as written
  bool allow_inner_spaces = false;       // white space between the sign and the first digit

  // Reads `text` (bytes, in one pass, never through binary floating point): ASCII white space at
  // either end is ignored; then an optional "+" or "-", the digits with at most one separator
  // ("." or, with `decimal_comma`, ","). Without a separator the number has `implied_decimals`
  // places; with one, the digits written after it (refused when implied decimals are configured
  // and `point_overrides_implied` is not set). Minus zero is 0 without sign. Refusals, the first
  // met in byte order: "empty", "a sign without digits", "whitespace between the sign and the
  // digits", "more than one decimal separator", "unexpected character {c}" (c as `x` between
  // backquotes for 0x21..0x7E, else 0x and two upper-case hex digits), "no digits",
  // "a decimal separator where implied decimals are configured".
  [[nodiscard]] static std::expected<Decimal, NumberRefusal> parse(bytes::ByteView text, const NumberFormat& format);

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
