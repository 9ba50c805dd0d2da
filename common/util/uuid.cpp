#include "util/uuid.h"

#include "util/hex.h"
#include "util/random.h"

namespace util {
namespace {

std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
  const std::string hex = hex_lower(b.data(), b.size());
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b;
  random_bytes(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return uuid_text(b);
}

std::string UuidV7Generator::next() {
  std::array<std::uint8_t, 16> b;
  random_bytes(b.data(), b.size());
  std::int64_t ms = unix_ms(clock_.now());
  std::uint16_t counter;
  {
    std::lock_guard lock(mutex_);
    if (ms > last_ms_) {
      // A fresh millisecond starts the 12-bit counter at a random value below 2048, which leaves
      // room for at least 2048 more refs before the millisecond must be borrowed.
      counter_ = static_cast<std::uint16_t>(((b[6] << 8) | b[7]) & 0x07FF);
      last_ms_ = ms;
    } else if (++counter_ > 0x0FFF) {
      // Same or earlier millisecond: keep counting; on overflow borrow the next millisecond.
      counter_ = 0;
      ++last_ms_;
    }
    ms = last_ms_;
    counter = counter_;
  }
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  b[6] = static_cast<std::uint8_t>(0x70 | (counter >> 8));
  b[7] = static_cast<std::uint8_t>(counter & 0xFF);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return uuid_text(b);
}

std::string uuid_v7() {
  static UuidV7Generator generator(system_clock());
  return generator.next();
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace util
