/*
 * Percent-encodes an id as one URL path segment and decodes a segment again. Decoding first
 * rebuilds the raw bytes and repairs the UTF-8 last, because one character may be spread over
 * several escapes.
 */
#include "util/path_segment.h"

#include "util/text.h"

namespace util {
namespace {

// "%" is not in the set, so it is written as "%25" and a literal "%41" in an id survives decoding.
bool stays(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == ':' || byte == '_' || byte == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string encode_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view trimmed = trim_white_space(id);
  std::string segment;
  segment.reserve(trimmed.size());
  for (const char c : trimmed) {
    // Unsigned, so that byte >> 4 stays within 0 to 15 where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (stays(byte)) {
      segment += c;
    } else {
      segment += '%';
      segment += kHex[byte >> 4];
      segment += kHex[byte & 0x0F];
    }
  }
  return segment;
}

std::string decode_path_segment(std::string_view segment) {
  std::string bytes;
  bytes.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Both digits must exist: "%4" at the end is copied as it stands.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int high = hex_value(segment[i + 1]);
      const int low = hex_value(segment[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        // The loop's own step passes the third character of the escape.
        i += 2;
        continue;
      }
    }
    bytes += segment[i];
  }
  return lossy_utf8(bytes);
}

}  // namespace util
