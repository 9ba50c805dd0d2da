// File: json/tree.h (internal to common/json; include json/document.h instead)
//
// The storage behind json::Document: one flat vector of nodes linked as first-child / next-sibling
// lists, so that neither building nor destroying a deep tree recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"

namespace json::detail {

// The reader's syntax texts.
namespace text {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
inline constexpr std::string_view too_many_values = "the text holds more values than its size allows";
}  // namespace text

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
inline constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

// Where a string's bytes are: a slice of the text (no escapes) or of the pool of unescaped strings.
struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool pooled = false;
};

struct NodeData {
  Kind kind = Kind::null;
  bool complete = true;
  bool broken = false;
  std::uint32_t fault = 0;      // 1-based index into Tree::faults, 0 for none
  std::uint32_t key_fault = 0;  // the same for a member's key
  std::uint32_t depth = 0;
  std::uint32_t next = kNone;
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;
  std::uint32_t count = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t key_end = 0;
  Span key;
  Span string;
  union {
    bool boolean;
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
  } number{.u64 = 0};
};

struct Tree {
  std::string text;
  std::string pool;
  std::vector<NodeData> nodes;
  std::vector<Fault> faults;
  std::optional<Fault> syntax;
  Limits limits;
  bool positions = true;

  std::string_view view(const Span& span) const {
    const std::string& source = span.pooled ? pool : text;
    return std::string_view(source).substr(span.offset, span.length);
  }
  const Fault* fault(std::uint32_t index) const { return index == 0 ? nullptr : &faults[index - 1]; }
  std::uint32_t add_fault(Fault fault) {
    faults.push_back(std::move(fault));
    return static_cast<std::uint32_t>(faults.size());
  }
};

// A text's tree may take at most kTreeBytesPerTextByte times the text's size in nodes, or
// kFloorValues nodes for a small text; a text holding more values is refused before it is read.
inline constexpr std::size_t kTreeBytesPerTextByte = 8;
inline constexpr std::size_t kFloorValues = 262'144;
bool values_fit(std::string_view text);

// The position of a byte index: line from 1, column = bytes since the line's start.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t index);

// Reads the value starting at `start` (after white space) the way a reader skips a value it does not
// want: the same grammar, but numbers are not converted, escapes not decoded and nesting not limited,
// and a few syntax faults get other texts or positions. Gives the first fault, or none.
std::optional<Fault> skip_value(std::string_view text, std::size_t start);

}  // namespace json::detail
