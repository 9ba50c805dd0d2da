/*
 * Computes a checksum over part of a frame and compares it with the one the frame carries.
 * `ChecksumConfig::verify` drives the work: it validates the layout, checks the frame's length,
 * decodes the received field through `FieldEncoding`, runs `Algorithm::compute` over the covered
 * range and compares the two numbers. That comparison is meaningful because `validate` insists
 * that the field and the algorithm have the same width in bits. Each failed step returns its own
 * kind of `ChecksumError`, and the CRC variants differ only in the parameters taken from one
 * constant table.
 */
#include "brv_weigh/checksum.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "internal/overloaded.h"

namespace brv_weigh::checksum {
namespace {

using brv_weigh::internal::Overloaded;

// The order must match the values of `Crc16Preset`: `crc16_params` uses the enum value as the
// index, and `crc16_preset_from_number` turns an index back into the enum.
constexpr std::array<Crc16Params, 6> kPresets = {{
    {0x8005, 0x0000, true, true, 0x0000},    // arc
    {0x8005, 0xFFFF, true, true, 0x0000},    // modbus
    {0x1021, 0x0000, false, false, 0x0000},  // xmodem
    {0x1021, 0x0000, true, true, 0x0000},    // kermit
    {0x1021, 0xFFFF, false, false, 0x0000},  // ccitt_false, ibm_3740
    {0x1021, 0xFFFF, true, true, 0xFFFF},    // x25
}};

// Mirrors the bit order: bit 0 moves to bit 7, so 0x06 becomes 0x60.
std::uint8_t reflect8(std::uint8_t byte) {
  std::uint8_t reflected = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (byte & (1u << bit)) reflected |= static_cast<std::uint8_t>(1u << (7 - bit));
  }
  return reflected;
}

std::uint16_t reflect16(std::uint16_t value) {
  std::uint16_t reflected = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if (value & (1u << bit)) reflected |= static_cast<std::uint16_t>(1u << (15 - bit));
  }
  return reflected;
}

// One loop, most significant bit first, serves all presets. Reflected variants mirror each input
// byte and the final register instead of running a mirrored loop, so `poly` must be given in its
// unreflected form. Empty input yields `init` after the output reflection and `xorout`.
std::uint32_t crc16(const Crc16Params& p, ByteView bytes) {
  std::uint16_t reg = p.init;
  for (std::uint8_t byte : bytes) {
    if (p.refin) byte = reflect8(byte);
    reg ^= static_cast<std::uint16_t>(byte << 8);
    for (int step = 0; step < 8; ++step) {
      // The bit about to be shifted out decides whether the polynomial is applied, so it is tested
      // before the shift.
      reg = (reg & 0x8000) ? static_cast<std::uint16_t>((reg << 1) ^ p.poly) : static_cast<std::uint16_t>(reg << 1);
    }
  }
  if (p.refout) reg = reflect16(reg);
  return static_cast<std::uint16_t>(reg ^ p.xorout);
}

std::uint32_t sum(ByteView bytes) {
  std::uint32_t total = 0;
  // Wrapping at 16 bits leaves the low byte exact, so the 8-bit sums can mask this same total, and
  // a long input cannot overflow it.
  for (const std::uint8_t byte : bytes) total = (total + byte) & 0xFFFF;
  return total;
}

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Checked = std::expected<void, ChecksumError>;

// Failures are built in place in the answer: moving a finished ChecksumError into it trips
// g++ 12's false maybe-uninitialized warning under the sanitizers.
template <class Variant>
Checked failure(Variant&& variant) {
  return Checked(std::unexpect, std::forward<Variant>(variant));
}

Checked layout_failure(std::string message) { return failure(ChecksumError::Config{std::move(message)}); }

}  // namespace

// The index is not checked, so `preset` must be one of the table's values; numbers from outside go
// through `crc16_preset_from_number` first.
Crc16Params crc16_params(Crc16Preset preset) { return kPresets[static_cast<std::size_t>(preset)]; }

// Names match exactly, in lower case, and two of them lead to the same preset.
std::optional<Crc16Preset> crc16_preset_from_name(std::string_view name) {
  if (name == "arc") return Crc16Preset::Arc;
  if (name == "modbus") return Crc16Preset::Modbus;
  if (name == "xmodem") return Crc16Preset::Xmodem;
  if (name == "kermit") return Crc16Preset::Kermit;
  if (name == "ccitt_false" || name == "ibm_3740") return Crc16Preset::CcittFalse;
  if (name == "x25") return Crc16Preset::X25;
  return std::nullopt;
}

// The range test comes before the cast, so a returned preset is a valid table index: 5 is
// accepted, 6 is not.
std::optional<Crc16Preset> crc16_preset_from_number(std::uint64_t number) {
  if (number >= kPresets.size()) return std::nullopt;
  return static_cast<Crc16Preset>(number);
}

unsigned Algorithm::width_bits() const noexcept {
  switch (kind()) {
    case Kind::None: return 0;
    case Kind::Xor:
    case Kind::Lrc:
    case Kind::Sum8: return 8;
    case Kind::Sum16:
    case Kind::Crc16: return 16;
  }
  return 0;
}

// The result never has more bits than `width_bits` reports. The LRC is the two's complement of the
// sum's low byte: a sum of 0x103 gives 256 - 3 = 253. Its outer mask matters when the low byte is
// 0, turning 256 into 0.
std::uint32_t Algorithm::compute(ByteView covered) const noexcept {
  return std::visit(Overloaded{
                        [](const None&) -> std::uint32_t { return 0; },
                        [&](const Xor&) -> std::uint32_t {
                          std::uint8_t x = 0;
                          for (const std::uint8_t byte : covered) x ^= byte;
                          return x;
                        },
                        [&](const Lrc&) -> std::uint32_t { return (256 - (sum(covered) & 0xFF)) & 0xFF; },
                        [&](const Sum8&) -> std::uint32_t { return sum(covered) & 0xFF; },
                        [&](const Sum16&) -> std::uint32_t { return sum(covered); },
                        [&](const Crc16& crc) -> std::uint32_t { return crc16(crc.params, covered); },
                    },
                    value_);
}

// Counts bytes in the frame; an ASCII hex digit takes one byte there but carries only 4 bits, so
// four digits and two binary bytes both give 16 bits.
std::size_t FieldEncoding::length() const noexcept {
  if (const auto* binary = get_if<Binary>()) return binary->size;
  return std::get<AsciiHex>(value_).digits;
}

unsigned FieldEncoding::width_bits() const noexcept {
  return static_cast<unsigned>(length()) * (kind() == Kind::Binary ? 8u : 4u);
}

std::expected<std::uint32_t, ChecksumError> FieldEncoding::read(ByteView field) const {
  std::uint32_t value = 0;
  if (const auto* binary = get_if<Binary>()) {
    for (std::size_t i = 0; i < field.size(); ++i) {
      // Little-endian fields are walked from the last byte back, so the shift below serves both
      // orders: bytes 34 12 read as 0x1234.
      const std::uint8_t byte = binary->big_endian ? field[i] : field[field.size() - 1 - i];
      value = value << 8 | byte;
    }
    return value;
  }
  for (const std::uint8_t c : field) {
    const int digit = hex_digit(c);
    if (digit < 0) {
      return std::expected<std::uint32_t, ChecksumError>(
          std::unexpect, ChecksumError::Unreadable{fmt::format("`{}` is not ASCII hex", bytes::hex_dump(field))});
    }
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::expected<void, ChecksumError> ChecksumConfig::validate() const {
  // Without a checksum the field and range settings are not looked at, so they may hold anything.
  if (algorithm.kind() == Algorithm::Kind::None) return {};
  const FieldEncoding& encoding = field.encoding;
  if (const auto* hex = encoding.get_if<FieldEncoding::AsciiHex>(); hex != nullptr && hex->digits != 2 && hex->digits != 4) {
    return layout_failure("ASCII hex checksum must have 2 or 4 digits");
  }
  if (const auto* binary = encoding.get_if<FieldEncoding::Binary>(); binary != nullptr && binary->size != 1 && binary->size != 2) {
    return layout_failure("binary checksum size must be 1 or 2");
  }
  // A 16-bit algorithm needs two binary bytes or four hex digits, an 8-bit one half of that.
  if (encoding.width_bits() != algorithm.width_bits()) {
    return layout_failure(fmt::format("the field must carry exactly {} bits for this algorithm", algorithm.width_bits()));
  }
  // `offset_from_end` is the distance from the frame's end to the field's first byte, so a
  // two-byte field needs at least 2.
  if (field.offset_from_end < encoding.length()) return layout_failure("the checksum field extends past the frame end");
  // Keeps the field out of its own checksum. Equal values are allowed: the range then stops right
  // where the field begins.
  if (range_end_from_end < field.offset_from_end) {
    return layout_failure("the checksum range must end before the checksum field");
  }
  // `verify` adds these two numbers; a wrapped sum would let short frames through its length
  // check.
  if (range_start > std::numeric_limits<std::uint64_t>::max() - range_end_from_end) {
    return layout_failure("range_start plus range_end_from_end overflows");
  }
  return {};
}

std::expected<void, ChecksumError> ChecksumConfig::verify(ByteView frame) const {
  if (auto valid = validate(); !valid) return valid;
  if (algorithm.kind() == Algorithm::Kind::None) return {};
  // One bound covers both spans, because `validate` made `range_end_from_end` at least as large as
  // the field's offset.
  const std::uint64_t need = range_start + range_end_from_end;
  const std::uint64_t n = frame.size();
  if (n < need) return failure(ChecksumError::TooShort{need, n});

  // The layout rules and the length check keep both spans inside the frame.
  const ByteView field_bytes = frame.subspan(static_cast<std::size_t>(n - field.offset_from_end), field.encoding.length());
  const auto received = field.encoding.read(field_bytes);
  if (!received) return Checked(std::unexpect, received.error());
  // With 10 bytes, a start of 1 and an end distance of 3, this covers 6 bytes, indexes 1 to 6. A
  // frame of exactly `need` bytes gives an empty range, which is still computed and compared.
  const ByteView covered =
      frame.subspan(static_cast<std::size_t>(range_start), static_cast<std::size_t>(n - range_end_from_end - range_start));
  const std::uint32_t computed = algorithm.compute(covered);
  if (computed != *received) return failure(ChecksumError::Mismatch{computed, *received});
  return {};
}

}  // namespace brv_weigh::checksum
