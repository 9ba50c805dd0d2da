/*
 * Writes a double in fixed notation through to_chars, naming the values that are not finite
 * itself.
 */
#include "util/number_text.h"

#include <charconv>
#include <cmath>

namespace util {

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Ample: the longest results, near 1e-308, take about 330 characters.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace util
