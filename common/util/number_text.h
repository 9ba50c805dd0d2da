// Decimal text of floating-point numbers for sentences and stored values.
#pragma once

#include <string>

namespace util {

// The fewest significant digits that read back to the same double, never with an exponent:
// 0.1, 1500, 0.00001, 12345678901234567000. Not finite values give "NaN", "inf" or "-inf".
std::string shortest_decimal(double value);

}  // namespace util
