// File: scale/bytes.h
//
// The raw monitor's two views of bytes. The text view shows printable ASCII as itself, controls
// by name ("<CR>", "<STX>"), 0x7F as "<DEL>" and bytes from 0x80 as two upper-case hex digits in
// angle brackets ("<FF>"); the hexadecimal view writes each byte as two upper-case hex digits
// joined by one space.
//
// Thread-safety: pure functions.
//
//   scale::bytes::printable(frame);   // "ST,GS, 12540 kg<CR><LF>"
//   scale::bytes::hex(frame);         // "53 54 2C ... 0D 0A"
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace scale::bytes {

std::string printable(std::span<const std::uint8_t> bytes);
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace scale::bytes
