// File: printer/slips_text.h
//
// The text helpers of the record slips (printer/slips.h): weights as printed, the short form of a
// reference, stored codes as words, numbers out of JSON members, the weighing person out of a
// stored checks text, and the deductions of a weighed unit.
//
// Thread-safety: pure functions; any thread.
//
//   weight_text(40230, 0);            // "40,230"
//   short_ref("3f2a9c1e-04b7-...");   // "3F2A9C1E"
//   title_words("part_loaded");       // "Part Loaded"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace printer::tickets {

// One deduction of a unit: what was taken off and its kilograms (above 0).
struct DeductionItem {
  std::string what;
  double kg = 0;
  friend bool operator==(const DeductionItem&, const DeductionItem&) = default;
};

// `x` with exactly `decimals` (0 to 6) decimals, rounded to nearest (ties to even on the exact
// binary value), integer digits grouped by three with ","; "-" only when the value does not print
// as zero.
std::string weight_text(double x, int decimals);

// The first eight ASCII letters and digits of `text`, in order, upper-cased.
std::string short_ref(std::string_view text);

// `text` split at white space and "_", each piece with its first character upper-cased and the
// rest lower-cased (full Unicode mappings), joined with one blank.
std::string title_words(std::string_view text);

// Full lower-case mapping of the root locale.
std::string lower_text(std::string_view text);

// The member `name` of an object as a number: a JSON number, or JSON text that reads as a decimal
// number once every "," is removed and white space trimmed. None for anything else.
std::optional<double> number_value(const nlohmann::json& value, std::string_view name);

// The member `name` of an object when it is JSON text, trimmed; empty otherwise.
std::string text_member(const nlohmann::json& value, std::string_view name);

// The `operator`.`name` text of a stored checks text; none when the text is not JSON or lacks it.
std::optional<std::string> checks_operator_name(std::string_view text);

// The (what, kg) pairs of the elements whose `what` is JSON text and whose `kg` is a JSON number
// above 0, in order; other elements are skipped.
std::vector<DeductionItem> deduction_items(const nlohmann::json& list);

// |x - round(x)| < 1e-9, a half rounding away from zero.
bool is_whole(double x);

}  // namespace printer::tickets
