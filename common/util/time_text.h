// RFC 3339 UTC timestamps as stored records write them ("2026-03-01T08:15:30.250Z").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace util {

// "YYYY-MM-DDTHH:MM:SS.mmmZ": milliseconds always written, truncated (not rounded).
std::string rfc3339_millis(WallTime t);

// "YYYY-MM-DDTHH:MM:SSZ": whole seconds, truncated.
std::string rfc3339_seconds(WallTime t);

// Reads an RFC 3339 timestamp with any offset ("Z", "+05:30") and 0 to 9 fraction digits.
// Fraction digits beyond nanoseconds are refused; none means a whole second.
std::optional<WallTime> parse_rfc3339(std::string_view text);

}  // namespace util

namespace util {

// Local time with its UTC offset, as RFC 3339 with as many fraction digits as the time needs (none,
// 3, 6 or 9): "2026-03-01T09:15:30.250+01:00", "2026-03-01T08:15:30+00:00".
std::string rfc3339_local(std::chrono::system_clock::time_point t);

// UTC as RFC 3339 with the offset written "+00:00" (never "Z") and as many fraction digits as the
// time needs (none, 3, 6 or 9): "2026-03-01T08:15:30.250+00:00", "2026-03-01T08:15:30+00:00".
std::string rfc3339_utc_offset(std::chrono::system_clock::time_point t);

}  // namespace util
