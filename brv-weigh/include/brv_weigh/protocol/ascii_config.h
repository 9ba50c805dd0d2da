// File: brv_weigh/protocol/ascii_config.h
//
// The ASCII decoder section of a protocol profile (`AsciiConfig`): how the text of one frame is
// divided (`AsciiLayout`: fixed byte positions, tokens, or a regular expression), which fields
// are read from where (`AsciiField`), and how status texts and status bits turn into indications
// (`StatusToken`, `BitRule`). The records hold the section as read; whether it makes sense (a
// weight field present, locations that fit the layout, patterns that compile) is checked when the
// profile is validated, and frames are decoded by the pipeline.
//
// Thread-safety: plain values, never changed after reading. Units: positions and lengths in
// bytes of the frame, counted from 0.
//
//   AsciiConfig ascii{.layout = AsciiLayout::Fixed{},
//                     .fields = {{.role = AsciiFieldRole::Value, .at = FieldLocation::Bytes{1, 7}}}};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brv_weigh/error.h"
#include "brv_weigh/protocol/indication.h"

namespace brv_weigh::protocol {

// Where tokens of a "tokens" layout are cut.
class TokenSeparator {
 public:
  // At runs of ASCII white space; empty tokens do not count.
  struct Whitespace {
    friend bool operator==(const Whitespace&, const Whitespace&) = default;
  };
  // At every occurrence of `text`; empty pieces count.
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // At every character of `characters`; empty pieces do not count.
  struct AnyOf {
    std::string characters;
    friend bool operator==(const AnyOf&, const AnyOf&) = default;
  };

  using Variant = std::variant<Whitespace, Text, AnyOf>;
  enum class Kind : std::uint8_t { Whitespace, Text, AnyOf };

  TokenSeparator() : value_(Whitespace{}) {}
  template <error::internal::Alternative<Variant> T>
  TokenSeparator(T&& separator) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(separator)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  friend bool operator==(const TokenSeparator&, const TokenSeparator&) = default;

 private:
  Variant value_;
};

// How a frame is divided into the places that fields point at.
class AsciiLayout {
 public:
  // Fields name byte positions (`FieldLocation::Bytes`); the frame need not be text.
  struct Fixed {
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  // The frame's text is cut into tokens numbered from 0 (`FieldLocation::Token`).
  struct Tokens {
    TokenSeparator separator;
    friend bool operator==(const Tokens&, const Tokens&) = default;
  };
  // `pattern` is searched in the frame's text; fields name its groups (`FieldLocation::Group`).
  struct Regex {
    std::string pattern;
    friend bool operator==(const Regex&, const Regex&) = default;
  };

  using Variant = std::variant<Fixed, Tokens, Regex>;
  enum class Kind : std::uint8_t { Fixed, Tokens, Regex };

  AsciiLayout() : value_(Fixed{}) {}
  template <error::internal::Alternative<Variant> T>
  AsciiLayout(T&& layout) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(layout)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  friend bool operator==(const AsciiLayout&, const AsciiLayout&) = default;

 private:
  Variant value_;
};

// "fixed", "tokens", "regex".
std::string_view name(AsciiLayout::Kind kind);

// Where a field's text is in the frame.
class FieldLocation {
 public:
  // `len` bytes from byte `start`.
  struct Bytes {
    std::uint64_t start = 0;
    std::uint64_t len = 0;
    friend bool operator==(const Bytes&, const Bytes&) = default;
  };
  // Token number `index`, counted from 0.
  struct Token {
    std::uint64_t index = 0;
    friend bool operator==(const Token&, const Token&) = default;
  };
  // The text the capture group `name` matched.
  struct Group {
    std::string name;
    friend bool operator==(const Group&, const Group&) = default;
  };

  using Variant = std::variant<Bytes, Token, Group>;
  enum class Kind : std::uint8_t { Bytes, Token, Group };

  FieldLocation() : value_(Bytes{}) {}
  template <error::internal::Alternative<Variant> T>
  FieldLocation(T&& location) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(location)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  friend bool operator==(const FieldLocation&, const FieldLocation&) = default;

 private:
  Variant value_;
};

// What an ASCII field carries; the first four are the weight fields.
enum class AsciiFieldRole : std::uint8_t { Value, Gross, Net, Tare, Unit, Status, Mode };

// "value", "gross", "net", "tare", "unit", "status", "mode": also the field's name in messages.
std::string_view name(AsciiFieldRole role);

struct AsciiField {
  AsciiFieldRole role = AsciiFieldRole::Value;
  FieldLocation at;
  std::optional<std::string> strip_prefix;  // must begin the field's text; removed
  std::optional<std::string> strip_suffix;  // must end the field's text; removed
  bool optional = false;                    // a location missing from the frame leaves the field out
  std::optional<NumberFormat> number;       // a weight field's own format, in place of the section's
  friend bool operator==(const AsciiField&, const AsciiField&) = default;
};

// A text a status or mode field may carry, with what it indicates.
struct StatusToken {
  std::string match;  // compared with the field's text; "" by default
  Indication indication;
  friend bool operator==(const StatusToken&, const StatusToken&) = default;
};

// One rule over the bits of a one-byte status field.
struct BitRule {
  std::uint8_t mask = 0;              // the bits looked at
  std::optional<std::uint8_t> equals;  // the value they must have; absent: all bits of `mask` set
  Indication set_means;               // applied when the masked bits equal `equals`
  Indication clear_means;             // applied otherwise
  friend bool operator==(const BitRule&, const BitRule&) = default;
};

// The decoder section with `format` "ascii".
struct AsciiConfig {
  AsciiLayout layout;
  std::vector<AsciiField> fields;
  NumberFormat number;  // of every weight field without its own
  std::vector<StatusToken> status_tokens;
  bool status_ignore_case = false;    // tokens match with ASCII letters folded
  bool allow_unknown_status = false;  // a status text matching no token is ignored
  std::vector<BitRule> status_bits;
  std::vector<std::string> overload_values;   // weight texts that mean overload
  std::vector<std::string> underload_values;  // weight texts that mean underload
  std::optional<std::string> error_pattern;   // a match makes the frame a device-error report
  std::optional<std::uint64_t> max_frame_len;  // byte locations must end within it
  friend bool operator==(const AsciiConfig&, const AsciiConfig&) = default;
};

}  // namespace brv_weigh::protocol
