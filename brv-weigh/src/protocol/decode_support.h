// File: protocol/decode_support.h (internal)
//
// Small pieces shared by the field decoders and the pipeline: how a byte is shown in a refusal,
// a byte string as text, how an ASCII field is located, saturating span ends, and building a
// decimal from parts.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "brv_weigh/bytes.h"
#include "brv_weigh/decimal.h"
#include "brv_weigh/protocol/ascii_config.h"

namespace brv_weigh::protocol::internal {

// A byte in a refusal: between backquotes when it is 0x21..0x7E (`x`), otherwise "0x" and two
// upper-case hex digits (a space is 0x20).
std::string shown_byte(std::uint8_t byte);

// How a field of an ASCII layout is located: bytes for fixed, a token, or a regex group.
inline FieldLocation::Kind location_for(AsciiLayout::Kind layout) {
  switch (layout) {
    case AsciiLayout::Kind::Fixed: return FieldLocation::Kind::Bytes;
    case AsciiLayout::Kind::Tokens: return FieldLocation::Kind::Token;
    case AsciiLayout::Kind::Regex: return FieldLocation::Kind::Group;
  }
  return FieldLocation::Kind::Bytes;
}

inline std::string_view as_text(bytes::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline bytes::ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `start` + `len`, or the largest machine word when that overflows.
constexpr std::size_t span_end(std::uint64_t start, std::uint64_t len) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  if (start > kMax || len > kMax - start) return kMax;
  return static_cast<std::size_t>(start + len);
}

// Appends one decimal digit to `mantissa`; false when it reaches 2^96.
inline bool push_digit(decimal::Uint128& mantissa, unsigned digit) {
  mantissa = mantissa * 10 + digit;
  return mantissa < Decimal::kMantissaLimit;
}

}  // namespace brv_weigh::protocol::internal
