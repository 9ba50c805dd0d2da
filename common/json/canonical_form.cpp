#include "json/canonical_form.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "json/write.h"

namespace json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
int hex_value(unsigned char c) { return is_digit(c) ? c - '0' : c - 'a' + 10; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One pass over the text; each reader starts at the first byte of its token and leaves `at` just
// after it, answering false at the first byte that is not canonical.
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

  bool whole_text() { return value(0) && at_ == end_; }

 private:
  bool value(std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return depth < kMaxCanonicalDepth && object(depth + 1);
      case '[': return depth < kMaxCanonicalDepth && array(depth + 1);
      case '"': {
        std::string_view ignored;
        bool escaped = false;
        return string(ignored, escaped);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(std::size_t depth) {
    ++at_;
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view key;
      bool escaped = false;
      if (at_ == end_ || *at_ != '"' || !string(key, escaped)) return false;
      // A key with an escape would need decoding to compare; the slow way handles it.
      if (escaped || (!first && !(previous < key))) return false;
      previous = key;
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      if (!value(depth)) return false;
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
    }
  }

  bool array(std::size_t depth) {
    ++at_;
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      if (!value(depth) || at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A string whose raw bytes between the quotes go to `raw`; `escaped` tells whether any escape
  // stands among them.
  bool string(std::string_view& raw, bool& escaped) {
    const unsigned char* const begin = ++at_;
    while (at_ != end_) {
      const unsigned char c = *at_;
      if (c == '"') {
        raw = std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(at_ - begin));
        ++at_;
        return true;
      }
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++at_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

  // The canonical escapes: \" \\ \b \t \n \f \r, and \u00xx (lowercase) for the other bytes
  // below 0x20. Never \/ nor \u for a character that may stand as itself.
  bool escape() {
    if (end_ - at_ < 2) return false;
    switch (at_[1]) {
      case '"': case '\\': case 'b': case 't': case 'n': case 'f': case 'r':
        at_ += 2;
        return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - at_ < 6 || at_[2] != '0' || at_[3] != '0' || !is_lower_hex(at_[4]) || !is_lower_hex(at_[5]))
      return false;
    const int code = hex_value(at_[4]) * 16 + hex_value(at_[5]);
    if (code >= 0x20 || code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
    at_ += 6;
    return true;
  }

  // One UTF-8 character of two to four bytes in its shortest form, no surrogate, at most U+10FFFF.
  bool utf8_sequence() {
    const unsigned char c = *at_;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - at_) < length || at_[1] < low || at_[1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!is_continuation(at_[k])) return false;
    }
    at_ += length;
    return true;
  }

  bool digits() {
    const unsigned char* const begin = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    return at_ != begin;
  }

  // An integer in plain decimal that fits 64 bits (a negative one int64, another uint64), never
  // "-0"; or a number with a fraction or an exponent that number_text writes back unchanged.
  bool number() {
    const unsigned char* const begin = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    bool fractional = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!digits()) return false;
      fractional = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return false;
      fractional = true;
    }
    const char* const first = reinterpret_cast<const char*>(begin);
    const char* const last = reinterpret_cast<const char*>(at_);
    const std::string_view token(first, static_cast<std::size_t>(last - first));
    if (!fractional) {
      if (token == "-0") return false;
      if (negative) {
        std::int64_t value = 0;
        const auto read = std::from_chars(first, last, value);
        return read.ec == std::errc{} && read.ptr == last;
      }
      std::uint64_t value = 0;
      const auto read = std::from_chars(first, last, value);
      return read.ec == std::errc{} && read.ptr == last;
    }
    double value = 0;
    const auto read = std::from_chars(first, last, value);
    return read.ec == std::errc{} && read.ptr == last && std::isfinite(value) && number_text(value) == token;
  }

  const unsigned char* at_;
  const unsigned char* const end_;
};

}  // namespace

bool is_canonical_text(std::string_view text) { return Scanner(text).whole_text(); }

}  // namespace json
