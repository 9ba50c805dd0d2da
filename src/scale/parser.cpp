/*
 * Gives the reading enums their fixed texts by using each enumerator's numeric value as a table
 * index, so every table must keep the order and length of its enum.
 */
#include "scale/parser.h"

#include <array>

namespace scale::parser {

std::string_view name(ReadingState state) {
  static constexpr std::array<std::string_view, 4> kNames = {"weight", "overload", "underload", "error"};
  return kNames[static_cast<std::size_t>(state)];
}

std::string_view name(WeightMode mode) {
  static constexpr std::array<std::string_view, 4> kNames = {"gross", "net", "tare", "unknown"};
  return kNames[static_cast<std::size_t>(mode)];
}

std::string_view name(Flag flag) {
  // Flag::negative has the value 3 and so picks the fourth entry, "negative".
  static constexpr std::array<std::string_view, 10> kNames = {
      "stable", "motion", "zero", "negative", "overload", "underload", "error", "gross", "net", "tare"};
  return kNames[static_cast<std::size_t>(flag)];
}

std::string_view label(WeightMode mode) {
  static constexpr std::array<std::string_view, 4> kLabels = {"G", "N", "T", ""};
  return kLabels[static_cast<std::size_t>(mode)];
}

}  // namespace scale::parser
