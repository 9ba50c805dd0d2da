// Reading a decimal number written as text in a frame.
#include <fmt/format.h>

#include "brv_weigh/protocol/indication.h"
#include "internal/text.h"
#include "protocol/decode_support.h"

namespace brv_weigh::protocol {
namespace internal {

std::string shown_byte(std::uint8_t byte) {
  if (byte >= 0x21 && byte <= 0x7E) return fmt::format("`{}`", static_cast<char>(byte));
  return fmt::format("0x{:02X}", byte);
}

}  // namespace internal

// Collects the digits into one integer and counts the places separately: "-12.5" gives mantissa
// 125, scale 1 and a minus. Without a separator the implied decimals set the scale, so "1250" with
// two of them is 12.50.
std::expected<Decimal, NumberRefusal> NumberFormat::parse(bytes::ByteView text, const NumberFormat& format) {
  const auto refuse = [](std::string reason) { return std::unexpected(NumberRefusal{false, std::move(reason)}); };
  const auto overflow = [] { return std::unexpected(NumberRefusal{true, {}}); };

  const std::string_view trimmed = brv_weigh::internal::trim_ascii_white_space(internal::as_text(text));
  if (trimmed.empty()) return refuse("empty");

  std::size_t at = 0;
  bool minus = false;
  if (trimmed[0] == '-' || trimmed[0] == '+') {
    minus = trimmed[0] == '-';
    ++at;
    if (at == trimmed.size()) return refuse("a sign without digits");
    // The skip below has no bounds test and relies on the trim having left a last byte that is not
    // white space.
    if (brv_weigh::internal::is_ascii_white_space(static_cast<unsigned char>(trimmed[at]))) {
      if (!format.allow_inner_spaces) return refuse("whitespace between the sign and the digits");
      while (brv_weigh::internal::is_ascii_white_space(static_cast<unsigned char>(trimmed[at]))) ++at;
    }
  }

  const char separator = format.decimal_comma ? ',' : '.';
  decimal::Uint128 mantissa = 0;
  bool any_digit = false;
  bool seen_separator = false;
  std::uint64_t places = 0;
  for (; at < trimmed.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(trimmed[at]);
    if (byte >= '0' && byte <= '9') {
      // The limit applies to the value, not to the length of the text, so leading zeros are
      // accepted.
      if (!internal::push_digit(mantissa, byte - '0')) return overflow();
      any_digit = true;
      if (seen_separator) ++places;
    } else if (byte == separator) {
      if (seen_separator) return refuse("more than one decimal separator");
      seen_separator = true;
    } else {
      return refuse(fmt::format("unexpected character {}", internal::shown_byte(byte)));
    }
  }
  // A separator needs a digit on one side only: "5." and ".5" pass, while "." alone ends here.
  if (!any_digit) return refuse("no digits");

  std::uint64_t scale = format.implied_decimals;
  if (seen_separator) {
    // With two implied decimals "12.5" is refused, unless the written point is allowed to override
    // them; then the scale is 1, as written.
    if (format.implied_decimals > 0 && !format.point_overrides_implied) {
      return refuse("a decimal separator where implied decimals are configured");
    }
    scale = places;
  }
  // Trailing zeros count as places too, so a long enough fraction of zeros overflows the scale
  // even though its value is small.
  if (scale > Decimal::kMaxScale) return overflow();
  auto value = Decimal::from_parts(mantissa, minus, static_cast<std::uint32_t>(scale));
  if (!value) return overflow();
  return *value;
}

}  // namespace brv_weigh::protocol
