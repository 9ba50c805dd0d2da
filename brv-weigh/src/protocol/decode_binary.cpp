// Decoding the fields of a binary frame.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "internal/text.h"
#include "protocol/binary_kinds.h"
#include "protocol/decode_support.h"
#include "protocol/field_decoders.h"

namespace brv_weigh::protocol::internal {
namespace {

using decimal::Uint128;
using error::DecodeError;
using Failure = std::unexpected<DecodeError>;
using Number = std::expected<Decimal, NumberRefusal>;

// Reports a number that cannot be read, with the reason as text. The false marks it as not an
// overflow, and read_field uses that mark to decide whether a declared overload or device error
// excuses the field.
Number refuse(std::string reason) { return std::unexpected(NumberRefusal{false, std::move(reason)}); }
// The digits are readable but do not fit a Decimal. The reason stays empty because read_field
// turns this into an Overflow error that carries only the role.
Number overflow() { return std::unexpected(NumberRefusal{true, {}}); }

// The number is mantissa / 10^scale, so mantissa 12345 with scale 2 is 123.45. The scale is
// compared while still 64 bits wide, because narrowing it first could wrap a huge configured value
// into an acceptable one.
Number make_decimal(Uint128 mantissa, bool negative, std::uint64_t scale) {
  if (scale > Decimal::kMaxScale) return overflow();
  auto value = Decimal::from_parts(mantissa, negative, static_cast<std::uint32_t>(scale));
  if (!value) return overflow();
  return *value;
}

// The field's bytes in reading order: most significant first (little-endian fields reversed).
class Ordered {
 public:
  Ordered(bytes::ByteView bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  std::size_t size() const { return bytes_.size(); }
  // Index 0 is the most significant byte in either order: little-endian bytes 34 12 give 0x12 at
  // index 0 and 0x34 at index 1.
  std::uint8_t operator[](std::size_t i) const { return big_endian_ ? bytes_[i] : bytes_[bytes_.size() - 1 - i]; }

 private:
  // A view that owns nothing, so the frame must outlive this object.
  bytes::ByteView bytes_;
  bool big_endian_;
};

// Shifts the bytes in from the most significant end, so 12 34 becomes 0x1234 = 4660, and an empty
// field reads as zero. The bits in `clear_msb_bits` are removed from the first byte only, which
// keeps a sign bit out of the magnitude.
Uint128 read_unsigned(const Ordered& bytes, std::uint8_t clear_msb_bits = 0) {
  Uint128 value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = i == 0 ? static_cast<std::uint8_t>(bytes[i] & ~clear_msb_bits) : bytes[i];
    value = value << 8 | byte;
  }
  return value;
}

// Handles sign and magnitude, not two's complement. With an MsbMask of 0x80 the big-endian bytes
// 80 7B lose the mask bit and give -123; the same bytes without a mask give 32891.
Number unsigned_number(const BinaryField& field, const Ordered& bytes, bool sign_flag) {
  bool negative = sign_flag;
  std::uint8_t mask = 0;
  if (const auto* msb = field.sign ? field.sign->get_if<SignSource::MsbMask>() : nullptr) {
    mask = msb->mask;
    // One set bit of the mask is enough for a minus here, whereas the Flag source in read_field
    // needs all bits of its mask set.
    negative = bytes.size() > 0 && (bytes[0] & mask) != 0;
  }
  return make_decimal(read_unsigned(bytes, mask), negative, field.decimals);
}

Number signed_number(const BinaryField& field, const Ordered& bytes) {
  const Uint128 raw = read_unsigned(bytes);
  const bool negative = bytes.size() > 0 && (bytes[0] & 0x80) != 0;
  // Two's complement: a negative raw value stands for raw - 2^bits, so its magnitude is 2^bits -
  // raw. The i8 byte 0xFE gives 256 - 254 = 2, hence -2, and 0x80 gives 128, which a signed byte
  // could not hold as a positive. The 128-bit one keeps the shift defined for 8-byte fields.
  const Uint128 magnitude = negative ? (static_cast<Uint128>(1) << (8 * bytes.size())) - raw : raw;
  return make_decimal(magnitude, negative, field.decimals);
}

// The float's shortest decimal form: the fewest significant digits that read back as the same
// value, and the power of ten of the first of them.
struct ShortestDigits {
  bool negative = false;
  std::string digits;    // no leading zero, except for the value zero itself
  int exponent = 0;      // the value is d1.d2d3... x 10^exponent
};

// Splits the scientific text into its parts: -12.5 is written as "-1.25e+01" and becomes negative,
// digits "125" and exponent 1.
template <class Float>
ShortestDigits shortest_digits(Float value) {
  // Scientific form gives the shortest round-trip digits without the binary tail that the
  // fixed form writes out for large magnitudes (f32 123456792 rather than 123456790).
  std::array<char, 64> buffer;
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  ShortestDigits out;
  out.negative = text.starts_with('-');
  if (out.negative) text.remove_prefix(1);
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  // from_chars accepts a minus but not a plus, so a plus after the 'e' is stepped over first.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), out.exponent);
  return out;
}

// The shortest decimal text of the float, written without an exponent and cut to `places` digits
// after the point with the first dropped digit deciding (5 or more rounds away from zero).
template <class Float>
Number float_number(Float value, std::optional<std::uint8_t> places) {
  // This has to come before shortest_digits, which relies on finding an 'e' in the text; NaN and
  // infinity are written without an exponent.
  if (!std::isfinite(value)) return refuse("the float is NaN or infinite");
  if (!places) return refuse("float_decimals is not configured");
  const ShortestDigits shortest = shortest_digits(value);
  // The digit of the place 10^power: a shortest digit, or a zero the exponent form left out.
  const auto digit_at = [&shortest](int power) -> unsigned {
    // For 12.5 the digits are "125" with exponent 1, so power 0 maps to index 1, the digit 2. A
    // power above the first digit or below the last one yields zero.
    const int index = shortest.exponent - power;
    if (index < 0 || index >= static_cast<int>(shortest.digits.size())) return 0;
    return static_cast<unsigned>(shortest.digits[static_cast<std::size_t>(index)] - '0');
  };

  Uint128 mantissa = 0;
  // Starting no lower than the units place makes values below 1 gain their leading zeros. With two
  // places, 12.5 visits powers 1, 0, -1 and -2 and collects 1250.
  for (int power = std::max(shortest.exponent, 0); power >= -static_cast<int>(*places); --power) {
    if (!push_digit(mantissa, digit_at(power))) return overflow();
  }
  // The deciding digit comes from the shortest text, not from the exact binary value. The f64
  // 1.005 lies slightly below its text, yet with two places it collects 100, sees the dropped 5
  // and becomes 1.01.
  if (digit_at(-static_cast<int>(*places) - 1) >= 5) {
    ++mantissa;
    // The increment can itself carry the mantissa to the limit, after push_digit accepted the last
    // digit.
    if (mantissa >= Decimal::kMantissaLimit) return overflow();
  }
  return make_decimal(mantissa, shortest.negative, *places);
}

// The bits are assembled most significant first, so the result does not depend on the byte order
// of the host. Places come from `float_decimals`; `decimals` plays no part for floats.
Number float_field(const BinaryField& field, const Ordered& bytes) {
  const auto bits = read_unsigned(bytes);
  if (field.kind == BinaryFieldKind::F32) {
    return float_number(std::bit_cast<float>(static_cast<std::uint32_t>(bits)), field.float_decimals);
  }
  return float_number(std::bit_cast<double>(static_cast<std::uint64_t>(bits)), field.float_decimals);
}

std::string nibble_text(std::uint8_t nibble) { return fmt::format("0x{:X}", nibble); }

bool listed(const std::vector<std::uint8_t>& values, std::uint8_t nibble) {
  return std::ranges::find(values, nibble) != values.end();
}

// Takes two digits per byte, high nibble first. Little-endian order reverses whole bytes and
// leaves the nibbles inside each byte as they are. Bytes 12 3D with the sign last and 0xD listed
// as negative give -123.
Number bcd_packed(const BinaryField& field, const Ordered& bytes, bool sign_flag) {
  const std::size_t nibbles = bytes.size() * 2;
  std::optional<std::size_t> sign_at;
  // Without a configured sign nibble this stays empty, no `k` equals it, and every nibble must be
  // a digit.
  if (field.bcd_sign && nibbles > 0) sign_at = field.bcd_sign->position == NibblePosition::First ? 0 : nibbles - 1;
  bool negative = sign_flag;
  Uint128 mantissa = 0;
  for (std::size_t k = 0; k < nibbles; ++k) {
    const std::uint8_t byte = bytes[k / 2];
    const auto nibble = static_cast<std::uint8_t>(k % 2 == 0 ? byte >> 4 : byte & 0x0F);
    if (k == sign_at) {
      // The negative list is consulted first, so a nibble present in both lists means minus. A
      // positive nibble leaves `negative` as the sign flag set it.
      if (listed(field.bcd_sign->negative, nibble)) {
        negative = true;
      } else if (!listed(field.bcd_sign->positive, nibble)) {
        return refuse(fmt::format("sign nibble {} is not configured", nibble_text(nibble)));
      }
      continue;
    }
    if (nibble > 9) return refuse(fmt::format("BCD nibble {} is not a decimal digit", nibble_text(nibble)));
    if (!push_digit(mantissa, nibble)) return overflow();
  }
  return make_decimal(mantissa, negative, field.decimals);
}

// Takes one digit per byte, in the low nibble. The high nibble must be 0, or 3 where the ASCII
// zone is allowed, so 31 32 then reads as 12 just like 01 02.
Number bcd_unpacked(const BinaryField& field, const Ordered& bytes, bool sign_flag) {
  Uint128 mantissa = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = bytes[i];
    const bool zone_ok = (byte >> 4) == 0 || (field.ascii_zone_allowed && (byte >> 4) == 3);
    if (!zone_ok) return refuse(fmt::format("unpacked BCD byte {} has a non-zero high nibble", shown_byte(byte)));
    const auto digit = static_cast<std::uint8_t>(byte & 0x0F);
    if (digit > 9) return refuse(fmt::format("BCD nibble {} is not a decimal digit", nibble_text(digit)));
    if (!push_digit(mantissa, digit)) return overflow();
  }
  return make_decimal(mantissa, sign_flag, field.decimals);
}

// The text brings its own sign and keeps its written order, so neither the sign flag nor the
// endianness is passed in. The field's `decimals` replace whatever implied decimals its number
// format holds.
Number ascii_decimal(const BinaryField& field, bytes::ByteView bytes) {
  const NumberFormat own = field.number.value_or(NumberFormat{});
  const NumberFormat format{.decimal_comma = own.decimal_comma,
                            .implied_decimals = field.decimals,
                            .point_overrides_implied = own.point_overrides_implied,
                            .allow_inner_spaces = own.allow_inner_spaces};
  return NumberFormat::parse(bytes, format);
}

// Reads the hex text as an unsigned magnitude: "7B" is 123, or 1.23 with two decimals. A minus can
// come only from the sign flag, since '-' is refused as a digit.
Number ascii_hex(const BinaryField& field, bytes::ByteView bytes, bool sign_flag) {
  const std::string_view text = brv_weigh::internal::trim_ascii_white_space(as_text(bytes));
  if (text.empty()) return refuse("no hex digits");
  Uint128 mantissa = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return refuse(fmt::format("{} is not a hex digit", shown_byte(static_cast<std::uint8_t>(c))));
    }
    mantissa = mantissa * 16 + digit;
    // Checking after each digit keeps the mantissa below the limit, so the next multiplication by
    // 16 cannot wrap the 128-bit value. Leading zeros do no harm.
    if (mantissa >= Decimal::kMantissaLimit) return overflow();
  }
  return make_decimal(mantissa, sign_flag, field.decimals);
}

// The two ASCII kinds receive the raw bytes because reversing them would reverse the text. Kinds
// without a case of their own are read as integers.
Number field_number(const BinaryField& field, bytes::ByteView bytes, bool big_endian, bool sign_flag) {
  const Ordered ordered(bytes, big_endian);
  switch (field.kind) {
    case BinaryFieldKind::F32:
    case BinaryFieldKind::F64: return float_field(field, ordered);
    case BinaryFieldKind::BcdPacked: return bcd_packed(field, ordered, sign_flag);
    case BinaryFieldKind::BcdUnpacked: return bcd_unpacked(field, ordered, sign_flag);
    case BinaryFieldKind::AsciiDecimal: return ascii_decimal(field, bytes);
    case BinaryFieldKind::AsciiHex: return ascii_hex(field, bytes, sign_flag);
    default:
      if (is_signed_integer(field.kind)) return signed_number(field, ordered);
      return unsigned_number(field, ordered, sign_flag);
  }
}

// The exact product with the scale factor; zero without places or sign.
Number scaled(Number number, const std::optional<Decimal>& factor) {
  // A refusal passes through untouched, so the original reason reaches read_field.
  if (!number || !factor) return number;
  if (number->is_zero() || factor->is_zero()) return Decimal();
  auto product = number->checked_mul(*factor);
  if (!product) return overflow();
  return *product;
}

// The byte at `offset`, or FieldRange naming `field`.
std::expected<std::uint8_t, DecodeError> byte_at(bytes::ByteView frame, std::uint64_t offset, const std::string& field) {
  const std::size_t end = span_end(offset, 1);
  if (end > frame.size()) {
    return Failure(DecodeError::FieldRange{field, static_cast<std::size_t>(offset), end, frame.size()});
  }
  return frame[static_cast<std::size_t>(offset)];
}

// Returns a reference into `out`, so a second field with the same role overwrites the first.
std::optional<Decimal>& weight_slot(BinaryFieldRole role, DecodedFields& out) {
  switch (role) {
    case BinaryFieldRole::Gross: return out.gross;
    case BinaryFieldRole::Net: return out.net;
    case BinaryFieldRole::Tare: return out.tare;
    default: return out.value;
  }
}

std::expected<void, DecodeError> read_field(const BinaryConfig& binary, const BinaryField& field, bytes::ByteView frame,
                                            DecodedFields& out) {
  const std::string role(name(field.role));
  // The configured `len` counts only for kinds without a width of their own.
  const std::uint64_t width = kind_width(field.kind).value_or(field.len.value_or(0));
  const std::size_t end = span_end(field.offset, width);
  // span_end saturates instead of wrapping, so an enormous offset fails here and the narrowing
  // casts further down stay exact.
  if (end > frame.size()) {
    return Failure(DecodeError::FieldRange{role, static_cast<std::size_t>(field.offset), end, frame.size()});
  }
  bool sign_flag = false;
  if (const auto* flag = field.sign ? field.sign->get_if<SignSource::Flag>() : nullptr) {
    auto byte = byte_at(frame, flag->offset, fmt::format("{} sign", role));
    if (!byte) return Failure(std::move(byte).error());
    sign_flag = (*byte & flag->mask) == flag->mask;
  }
  const auto bytes = frame.subspan(static_cast<std::size_t>(field.offset), end - static_cast<std::size_t>(field.offset));
  auto number = scaled(field_number(field, bytes, field.big_endian.value_or(binary.big_endian), sign_flag),
                       field.scale_factor);
  if (number) {
    weight_slot(field.role, out) = *number;
    return {};
  }
  // Overflow is reported even when the device has declared an overload or an error.
  if (number.error().overflow) return Failure(DecodeError::Overflow{role});
  // A device in overload or error may send filler in place of digits. The field is then left unset
  // and the frame still decodes, which works only because decode_binary merges the flags before it
  // reads the fields.
  if (out.overload || out.underload || out.error) return {};
  return Failure(DecodeError::BadNumber{role, std::move(number.error().reason)});
}

}  // namespace

FieldsResult decode_binary(const BinaryConfig& binary, bytes::ByteView frame) {
  DecodedFields out;
  for (const FlagRule& rule : binary.flags) {
    auto byte = byte_at(frame, rule.offset, "flag");
    if (!byte) return Failure(std::move(byte).error());
    // Without `equals`, all bits of the mask must be set: mask 0x06 matches 0x06 but not 0x02. A
    // byte that does not match still tells something, through `clear_means`.
    const std::uint8_t expected = rule.equals.value_or(rule.mask);
    if (auto merged = out.merge((*byte & rule.mask) == expected ? rule.set_means : rule.clear_means); !merged) {
      return Failure(std::move(merged).error());
    }
  }
  if (binary.unit) {
    const std::size_t end = span_end(binary.unit->offset, binary.unit->len);
    if (end > frame.size()) {
      return Failure(DecodeError::FieldRange{"unit", static_cast<std::size_t>(binary.unit->offset), end, frame.size()});
    }
    const std::string_view text = as_text(frame.subspan(static_cast<std::size_t>(binary.unit->offset),
                                                        end - static_cast<std::size_t>(binary.unit->offset)));
    if (!brv_weigh::internal::is_valid_utf8(text)) return Failure(DecodeError::NotText{});
    const std::string_view trimmed = brv_weigh::internal::trim_unicode_white_space(text);
    // A blank unit field leaves `unit_text` unset, so the pipeline falls back to the default unit.
    if (!trimmed.empty()) out.unit_text = std::string(trimmed);
  }
  for (const BinaryField& field : binary.fields) {
    if (auto read = read_field(binary, field, frame, out); !read) return Failure(std::move(read).error());
  }
  return out;
}

}  // namespace brv_weigh::protocol::internal
