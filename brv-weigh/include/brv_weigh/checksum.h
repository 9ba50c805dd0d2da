// File: brv_weigh/checksum.h
//
// Checksums: a profile's checksum section (`ChecksumConfig`) says which algorithm makes a frame's
// check value (XOR, LRC, 8- or 16-bit byte sum, CRC-16 with any Rocksoft parameters), which bytes
// it covers and where and how the frame carries it (one or two binary bytes, two or four hex
// characters). `ChecksumConfig::verify` checks a frame before it is decoded.
//
// Geometry of a frame of n bytes: the covered range is bytes `range_start` up to, not including,
// n - `range_end_from_end`; the field is the field's length in bytes starting at
// n - `field.offset_from_end`.
//
// Thread-safety: pure functions of read-only records; any number of threads may verify against
// one shared configuration. `verify` allocates nothing unless it builds a failure's text; the
// CRC is computed bit by bit without a table.
// Units: offsets and lengths in bytes; widths in bits.
//
//   ChecksumConfig crc{.algorithm = Algorithm::Crc16{crc16_params(Crc16Preset::Modbus)},
//                      .range_end_from_end = 2, .field = {2, FieldEncoding::Binary{2, false}}};
//   if (auto checked = crc.verify(frame); !checked) reject(checked.error().text());
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"

namespace brv_weigh::checksum {

using bytes::ByteView;
using error::ChecksumError;

// The parameters of a 16-bit CRC in the Rocksoft model.
struct Crc16Params {
  std::uint16_t poly = 0;    // generator polynomial without its top bit
  std::uint16_t init = 0;    // initial register value
  bool refin = false;        // each input byte is taken least significant bit first
  bool refout = false;       // the final register is bit-reversed before xorout
  std::uint16_t xorout = 0;  // XORed into the result
  friend bool operator==(const Crc16Params&, const Crc16Params&) = default;
};

// The named CRC-16 presets, numbered 0 to 5 in this order; each equals its catalogue entry.
enum class Crc16Preset : std::uint8_t {
  Arc,         // "arc": CRC-16/ARC
  Modbus,      // "modbus": CRC-16/MODBUS
  Xmodem,      // "xmodem": CRC-16/XMODEM
  Kermit,      // "kermit": CRC-16/KERMIT
  CcittFalse,  // "ccitt_false" or "ibm_3740": CRC-16/IBM-3740
  X25,         // "x25": CRC-16/IBM-SDLC
};

Crc16Params crc16_params(Crc16Preset preset);
// The preset of a name ("ibm_3740" and "ccitt_false" are one preset); none for other names.
std::optional<Crc16Preset> crc16_preset_from_name(std::string_view name);
// The preset of a number from 0 to 5; none for larger numbers.
std::optional<Crc16Preset> crc16_preset_from_number(std::uint64_t number);

// The algorithm that makes the check value.
class Algorithm {
 public:
  struct None {  // frames carry no checksum that is checked
    friend bool operator==(const None&, const None&) = default;
  };
  struct Xor {
    friend bool operator==(const Xor&, const Xor&) = default;
  };
  struct Lrc {
    friend bool operator==(const Lrc&, const Lrc&) = default;
  };
  struct Sum8 {
    friend bool operator==(const Sum8&, const Sum8&) = default;
  };
  struct Sum16 {
    friend bool operator==(const Sum16&, const Sum16&) = default;
  };
  struct Crc16 {
    Crc16Params params;
    friend bool operator==(const Crc16&, const Crc16&) = default;
  };

  using Variant = std::variant<None, Xor, Lrc, Sum8, Sum16, Crc16>;
  enum class Kind : std::uint8_t { None, Xor, Lrc, Sum8, Sum16, Crc16 };

  Algorithm() : value_(None{}) {}  // None
  template <error::internal::Alternative<Variant> T>
  Algorithm(T&& algorithm) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(algorithm)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }

  // 0 for None, 8 for Xor, Lrc and Sum8, 16 for Sum16 and Crc16.
  unsigned width_bits() const noexcept;

  // The check value over `covered` (possibly empty), zero-extended: Xor the XOR of the bytes;
  // Sum8 their sum modulo 256; Lrc the two's complement of that sum; Sum16 their sum modulo 65536;
  // Crc16 the CRC with its parameters; None 0. Never fails.
  std::uint32_t compute(ByteView covered) const noexcept;

  friend bool operator==(const Algorithm&, const Algorithm&) = default;

 private:
  Variant value_;
};

// How the frame writes the check value.
class FieldEncoding {
 public:
  // `size` bytes; the first byte is the most significant when `big_endian`, else the last is.
  struct Binary {
    std::uint8_t size = 0;
    bool big_endian = false;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  // `digits` hexadecimal characters, most significant first, either letter case.
  struct AsciiHex {
    std::uint8_t digits = 0;
    friend bool operator==(const AsciiHex&, const AsciiHex&) = default;
  };

  using Variant = std::variant<Binary, AsciiHex>;
  enum class Kind : std::uint8_t { Binary, AsciiHex };

  FieldEncoding() : value_(Binary{}) {}  // Binary of size 0
  template <error::internal::Alternative<Variant> T>
  FieldEncoding(T&& encoding) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(encoding)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }

  // The field's length in bytes (`size` or `digits`) and width in bits (8 per byte, 4 per digit).
  std::size_t length() const noexcept;
  unsigned width_bits() const noexcept;

  // The check value written in `field`. REQUIRES: `field` is the field's length in bytes and at
  // most 4 bytes (8 digits). Fails only for AsciiHex, with ChecksumError::Unreadable
  // "`{hex dump of the whole field}` is not ASCII hex" for any byte that is no hex digit.
  [[nodiscard]] std::expected<std::uint32_t, ChecksumError> read(ByteView field) const;

  friend bool operator==(const FieldEncoding&, const FieldEncoding&) = default;

 private:
  Variant value_;
};

// Where the frame carries the check value.
struct ChecksumField {
  std::uint64_t offset_from_end = 0;  // the field begins this many bytes before the frame's end
  FieldEncoding encoding;
  friend bool operator==(const ChecksumField&, const ChecksumField&) = default;
};

// A profile's checksum section.
struct ChecksumConfig {
  Algorithm algorithm;
  std::uint64_t range_start = 0;         // bytes at the frame's start that the check does not cover
  std::uint64_t range_end_from_end = 0;  // bytes at the frame's end that the check does not cover
  ChecksumField field;

  // The layout rules, in order, the first failure as ChecksumError::Config. An algorithm None is
  // valid whatever the rest holds.
  [[nodiscard]] std::expected<void, ChecksumError> validate() const;

  // Checks one frame: the layout (Config), the frame's length (TooShort, need and got), the field
  // (Unreadable), then the values (Mismatch, computed and received). A None algorithm passes every
  // frame.
  [[nodiscard]] std::expected<void, ChecksumError> verify(ByteView frame) const;

  friend bool operator==(const ChecksumConfig&, const ChecksumConfig&) = default;
};

}  // namespace brv_weigh::checksum
