// Skipping a value: a record that skips unknown keys reads their values with this grammar, whose
// faults differ from a typed read in a few texts and positions ("[1,]" is "expected value" here,
// "trailing comma" there); the front end and the stored files' checks rely on those exact texts. Used only to describe a fault inside a
// skipped value; the tree itself is built by the parser in document.cpp.
#include <vector>

#include "json/tree.h"
#include "json/utf8.h"

namespace json::detail {
namespace {

class Skipper {
 public:
  Skipper(std::string_view text, std::size_t start) : s_(text), i_(start) {}

  std::optional<Fault> run() {
    std::vector<char> frames;
    std::optional<char> enclosing;
    while (true) {
      skip_white_space();
      if (i_ == s_.size()) return peek_fault(text::eof_value);
      std::optional<char> frame;
      const char c = s_[i_];
      switch (c) {
        case 'n':
        case 't':
        case 'f':
          ++i_;
          if (auto fault = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return fault;
          break;
        case '-':
          ++i_;
          if (auto fault = integer()) return fault;
          break;
        case '"':
          ++i_;
          if (auto fault = string()) return fault;
          break;
        case '[':
        case '{':
          if (enclosing) frames.push_back(*enclosing);
          enclosing.reset();
          ++i_;
          frame = c;
          break;
        default:
          if (c >= '0' && c <= '9') {
            if (auto fault = integer()) return fault;
            break;
          }
          return peek_fault(text::expected_value);
      }

      bool accept_comma = false;
      char current = 0;
      if (frame) {
        current = *frame;
      } else if (enclosing) {
        accept_comma = true;
        current = *enclosing;
        enclosing.reset();
      } else if (!frames.empty()) {
        accept_comma = true;
        current = frames.back();
        frames.pop_back();
      } else {
        return std::nullopt;
      }

      while (true) {
        skip_white_space();
        if (i_ == s_.size()) return peek_fault(current == '[' ? text::eof_list : text::eof_object);
        const char next = s_[i_];
        if (next == ',' && accept_comma) {
          ++i_;
          break;
        }
        if (!((next == ']' && current == '[') || (next == '}' && current == '{'))) {
          if (accept_comma) {
            return peek_fault(current == '[' ? text::expected_list_comma : text::expected_object_comma);
          }
          break;
        }
        ++i_;
        if (frames.empty()) return std::nullopt;
        current = frames.back();
        frames.pop_back();
        accept_comma = true;
      }

      if (current == '{') {
        skip_white_space();
        if (i_ == s_.size()) return peek_fault(text::eof_object);
        if (s_[i_] != '"') return peek_fault(text::key_must_be_string);
        ++i_;
        if (auto fault = string()) return fault;
        skip_white_space();
        if (i_ == s_.size()) return peek_fault(text::eof_object);
        if (s_[i_] != ':') return peek_fault(text::expected_colon);
        ++i_;
      }
      enclosing = current;
    }
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_white_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  Fault fault_at(std::string_view message, std::size_t index) const { return Fault{std::string(message), index}; }
  Fault here(std::string_view message) const { return fault_at(message, i_); }
  Fault peek_fault(std::string_view message) const { return fault_at(message, std::min(s_.size(), i_ + 1)); }

  std::optional<Fault> ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ == s_.size()) return here(text::eof_value);
      if (s_[i_++] != expected) return here(text::expected_ident);
    }
    return std::nullopt;
  }

  std::optional<Fault> integer() {
    const char first = i_ < s_.size() ? s_[i_] : '\0';
    if (i_ < s_.size()) ++i_;
    if (first == '0') {
      if (i_ < s_.size() && is_digit(s_[i_])) return peek_fault(text::invalid_number);
    } else if (first >= '1' && first <= '9') {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    } else {
      return here(text::invalid_number);
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      const std::size_t fraction = i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      if (i_ == fraction) return peek_fault(text::invalid_number);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      const char lead = i_ < s_.size() ? s_[i_] : '\0';
      if (i_ < s_.size()) ++i_;
      if (!is_digit(lead)) return here(text::invalid_number);
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    return std::nullopt;
  }

  std::optional<Fault> string() {
    invalid_utf8_ = false;
    std::size_t segment = i_;
    while (true) {
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ == s_.size()) return here(text::eof_string);
      const char c = s_[i_];
      if (c == '"') {
        const bool valid = is_valid_utf8(s_.substr(segment, i_ - segment));
        ++i_;
        if (!valid || invalid_utf8_) return here(text::invalid_code_point);
        return std::nullopt;
      }
      if (c != '\\') return here(text::control_character);
      if (!is_valid_utf8(s_.substr(segment, i_ - segment))) invalid_utf8_ = true;
      ++i_;
      if (auto fault = escape()) return fault;
      segment = i_;
    }
  }

  std::optional<Fault> escape() {
    if (i_ == s_.size()) return here(text::eof_string);
    switch (s_[i_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return std::nullopt;
      case 'u':
        if (i_ + 4 > s_.size()) {
          i_ = s_.size();
          return here(text::eof_string);
        }
        for (int k = 0; k < 4; ++k) {
          const char h = s_[i_++];
          const bool hex = is_digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
          if (!hex) return here(text::invalid_escape);
        }
        return std::nullopt;
      default:
        return here(text::invalid_escape);
    }
  }

  std::string_view s_;
  std::size_t i_;
  bool invalid_utf8_ = false;
};

}  // namespace

std::optional<Fault> skip_value(std::string_view text, std::size_t start) { return Skipper(text, start).run(); }

}  // namespace json::detail
