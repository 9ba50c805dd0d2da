// File: protocol/binary_kinds.h (internal)
//
// What the binary field kinds read: the width of the fixed-width kinds, the longest `len` of the
// variable ones, and which kinds are unsigned integers. Validation and decoding share them.
//
// Thread-safety: pure functions. Units: bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "brv_weigh/protocol/binary_config.h"

namespace brv_weigh::protocol::internal {

// The bytes a fixed-width kind reads; none for "bcd_packed", "bcd_unpacked", "ascii_decimal" and
// "ascii_hex", which read their `len`.
constexpr std::optional<std::uint64_t> kind_width(BinaryFieldKind kind) {
  switch (kind) {
    case BinaryFieldKind::U8: case BinaryFieldKind::I8: return 1;
    case BinaryFieldKind::U16: case BinaryFieldKind::I16: return 2;
    case BinaryFieldKind::U24: case BinaryFieldKind::I24: return 3;
    case BinaryFieldKind::U32: case BinaryFieldKind::I32: case BinaryFieldKind::F32: return 4;
    case BinaryFieldKind::U64: case BinaryFieldKind::I64: case BinaryFieldKind::F64: return 8;
    default: return std::nullopt;
  }
}

// The longest `len` of a variable kind; 0 for the fixed-width kinds.
constexpr std::uint64_t max_variable_len(BinaryFieldKind kind) {
  switch (kind) {
    case BinaryFieldKind::BcdPacked: return 16;
    case BinaryFieldKind::BcdUnpacked: return 32;
    case BinaryFieldKind::AsciiDecimal: return 64;
    case BinaryFieldKind::AsciiHex: return 24;
    default: return 0;
  }
}

constexpr bool is_unsigned_integer(BinaryFieldKind kind) {
  return kind == BinaryFieldKind::U8 || kind == BinaryFieldKind::U16 || kind == BinaryFieldKind::U24 ||
         kind == BinaryFieldKind::U32 || kind == BinaryFieldKind::U64;
}

constexpr bool is_signed_integer(BinaryFieldKind kind) {
  return kind == BinaryFieldKind::I8 || kind == BinaryFieldKind::I16 || kind == BinaryFieldKind::I24 ||
         kind == BinaryFieldKind::I32 || kind == BinaryFieldKind::I64;
}

}  // namespace brv_weigh::protocol::internal
