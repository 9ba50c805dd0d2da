// File: json/bounded.h
//
// A JSON text from outside the console (a request's body, an imported manifest, a server's
// answer) read in one pass straight into one nlohmann::json value, without a tree on the way, under
// a budget that grows with the text's size: what the values will take in memory (counted as they
// are made, as the library holds them) at most `factor` times the text's size, or `floor` bytes for
// a small text; and at most `max_values` values (keys not counted). A text that would pass either
// bound is refused as soon as it does, with kTooManyValues, before anything more
// is made, so a dense text such as `[0,0,0,...]` costs no more than the budget. The grammar is the
// strict reader's: a key repeated in an object is refused ("duplicate field `{}`", unless
// `keep_last_repeated`), as is a nesting level that reaches `max_depth` ("recursion limit
// exceeded"), trailing text, invalid UTF-8 and lone surrogates; other syntax faults carry the
// library's own text. Numbers read as the library reads them. Faults have no positions: callers
// tell only a refused shape (kTooManyValues) from a text that is no JSON.
//
//   auto value = json::read_bounded(body, json::ValueBudget{.max_values = 65'536 + body.size() / 1024});
//   if (!value && value.error() == json::kTooManyValues) ... refuse with the caller's sentence
//
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace json {

// The fault of a text holding more values than its size allows (no position). The strict reader's
// tree (json::Document::parse) refuses such a text with it too: a text's tree takes at most about 8
// times the text's size, or room for 262,144 values for a small text.
inline constexpr std::string_view kTooManyValues = "the text holds more values than its size allows";

struct ValueBudget {
  std::size_t max_depth = 128;        // as json::Limits::max_depth
  std::size_t factor = 8;             // the values' bytes, per byte of text
  std::size_t floor = 4 * 1024 * 1024;  // the values' bytes any text may take
  std::size_t max_values = std::numeric_limits<std::size_t>::max();
  // A key repeated in an object keeps its last value instead of refusing the text.
  bool keep_last_repeated = false;

  // The bytes the values of a text of `size` bytes may take.
  std::size_t bytes_for(std::size_t size) const;
};

[[nodiscard]] util::Result<nlohmann::json> read_bounded(std::string_view text, const ValueBudget& budget = {});

// The fault of a text nested as deep as the budget's max_depth (no position).
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

// True when `fault`, given by read_bounded, says the text passed its budget (too many values, or
// nested too deep) rather than that it is no JSON.
bool is_over_budget(std::string_view fault);

// The budget of a JSON text kept inside a stored row (a record's fields, photos, documents, checks
// or payload): what a request body of its size may hold, since the texts come from request bodies
// or from an imported export, so at most 65,536 values and one more per KiB of text.
ValueBudget stored_text_budget(std::size_t size);

// A JSON text kept in a stored row, read under stored_text_budget; a repeated key keeps its last
// value, as those texts were always read. A text that is no JSON or passes the budget gives a
// discarded value (is_discarded()), which callers take as a text that cannot be read.
//
//   const nlohmann::json list = json::read_stored(row.column_text_view(1));
//   if (!list.is_array()) ... the list cannot be read
nlohmann::json read_stored(std::string_view text);

}  // namespace json
