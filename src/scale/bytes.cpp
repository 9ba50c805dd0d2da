/*
 * Renders raw bytes as text, choosing a form for each byte by its range, and leaves the
 * hexadecimal view to the brv_weigh library.
 */
#include "scale/bytes.h"

#include <array>

#include "brv_weigh/bytes.h"

namespace scale::bytes {
namespace {

// The byte value is the index, so the order must not change: 0x0D is entry 13, "CR".
constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF", "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS", "GS", "RS", "US",
};

}  // namespace

std::string printable(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x20 && byte <= 0x7E) {
      text += static_cast<char>(byte);
    } else if (byte < 0x20) {
      text.append("<").append(kControlNames[byte]).append(">");
    } else if (byte == 0x7F) {
      text += "<DEL>";
    } else {
      // The high four bits come first: 0xA5 splits into 10 and 5 and gives "<A5>".
      text.append("<").append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 0x0F]).append(">");
    }
  }
  return text;
}

std::string hex(std::span<const std::uint8_t> bytes) { return brv_weigh::bytes::hex_dump(bytes); }

}  // namespace scale::bytes
