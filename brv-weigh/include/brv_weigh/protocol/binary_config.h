// File: brv_weigh/protocol/binary_config.h
//
// The binary decoder section of a protocol profile (`BinaryConfig`), for indicators that send
// fixed byte layouts: the numbers read from the frame (`BinaryField`, 16 kinds), where a sign is
// kept (`SignSource`, `BcdSignNibble`), the bits of single bytes that carry indications
// (`FlagRule`) and the bytes of the unit text (`TextSpan`). The records hold the section as read;
// widths, lengths, which options fit which kinds and the byte positions are checked when the
// profile is validated, and frames are decoded by the pipeline.
//
// Thread-safety: plain values, never changed after reading. Units: offsets and lengths in bytes
// of the frame, counted from 0.
//
//   BinaryConfig binary{.big_endian = true,
//                       .fields = {{.role = BinaryFieldRole::Value, .offset = 0, .kind = BinaryFieldKind::U16}}};
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brv_weigh/decimal.h"
#include "brv_weigh/error.h"
#include "brv_weigh/protocol/indication.h"

namespace brv_weigh::protocol {

// Which weight a binary field carries.
enum class BinaryFieldRole : std::uint8_t { Value, Gross, Net, Tare };

// "value", "gross", "net", "tare".
std::string_view name(BinaryFieldRole role);

// How a binary field's bytes encode its number.
enum class BinaryFieldKind : std::uint8_t {
  U8, I8, U16, I16, U24, I24, U32, I32, U64, I64,  // integers of 1, 2, 3, 4 and 8 bytes
  F32, F64,                                          // IEEE 754 floats
  BcdPacked,                                         // two BCD digits a byte
  BcdUnpacked,                                       // one BCD digit a byte
  AsciiDecimal,                                      // decimal text
  AsciiHex,                                          // hexadecimal digits
};

// "u8", "i8", ..., "f64", "bcd_packed", "bcd_unpacked", "ascii_decimal", "ascii_hex".
std::string_view name(BinaryFieldKind kind);

// Where the sign of a field whose kind carries none is kept.
class SignSource {
 public:
  // These bits of the field's most significant byte mark a negative number; they are cleared
  // before the number is read.
  struct MsbMask {
    std::uint8_t mask = 0;
    friend bool operator==(const MsbMask&, const MsbMask&) = default;
  };
  // The number is negative when frame byte `offset` has every bit of `mask` set.
  struct Flag {
    std::uint64_t offset = 0;
    std::uint8_t mask = 0;
    friend bool operator==(const Flag&, const Flag&) = default;
  };

  using Variant = std::variant<MsbMask, Flag>;
  enum class Kind : std::uint8_t { MsbMask, Flag };

  SignSource() : value_(MsbMask{}) {}
  template <error::internal::Alternative<Variant> T>
  SignSource(T&& sign) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(sign)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  friend bool operator==(const SignSource&, const SignSource&) = default;

 private:
  Variant value_;
};

// The sign nibble of a packed BCD field: the first (most significant) or the last nibble in
// reading order.
enum class NibblePosition : std::uint8_t { First, Last };

// "first", "last".
std::string_view name(NibblePosition position);

struct BcdSignNibble {
  NibblePosition position = NibblePosition::First;
  std::vector<std::uint8_t> positive;  // nibble values that mean a positive number
  std::vector<std::uint8_t> negative;  // nibble values that mean a negative number
  friend bool operator==(const BcdSignNibble&, const BcdSignNibble&) = default;
};

struct BinaryField {
  BinaryFieldRole role = BinaryFieldRole::Value;
  std::uint64_t offset = 0;  // the field's first byte
  BinaryFieldKind kind = BinaryFieldKind::U8;
  std::optional<std::uint64_t> len;        // bytes; the kind's width when absent
  std::optional<bool> big_endian;          // the field's own byte order, in place of the section's
  std::uint8_t decimals = 0;               // implied decimal places
  std::optional<Decimal> scale_factor;     // multiplies the number after `decimals`
  std::optional<SignSource> sign;
  std::optional<std::uint8_t> float_decimals;  // places an "f32" or "f64" value keeps
  std::optional<BcdSignNibble> bcd_sign;
  bool ascii_zone_allowed = false;         // "bcd_unpacked" digits may carry the ASCII zone 3
  std::optional<NumberFormat> number;      // separator and space rules of "ascii_decimal"
  friend bool operator==(const BinaryField&, const BinaryField&) = default;
};

// One rule over the bits of frame byte `offset`.
struct FlagRule {
  std::uint64_t offset = 0;
  std::uint8_t mask = 0;
  std::optional<std::uint8_t> equals;  // absent: all bits of `mask` set
  Indication set_means;
  Indication clear_means;
  friend bool operator==(const FlagRule&, const FlagRule&) = default;
};

// `len` bytes of the frame from byte `offset`.
struct TextSpan {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The decoder section with `format` "binary".
struct BinaryConfig {
  bool big_endian = false;  // byte order of every field without its own
  std::optional<std::uint64_t> max_frame_len;  // fields, flags and the unit span must end within it
  std::vector<BinaryField> fields;
  std::vector<FlagRule> flags;
  std::optional<TextSpan> unit;  // the bytes of the unit text
  friend bool operator==(const BinaryConfig&, const BinaryConfig&) = default;
};

}  // namespace brv_weigh::protocol
