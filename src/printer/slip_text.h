// File: printer/slip_text.h
//
// Small text helpers of the slip builders: a stored timestamp as local time on paper
// (`slip_time`), the time a paper is printed (`printed_at_text`), and the label/value rows worth
// printing (`rows_with_values`).
//
// Local time is the process's time zone (the TZ variable, else /etc/localtime). Month names are
// English whatever the locale.
//
// Thread-safety: pure functions; any thread.
//
//   slip_time("2026-03-07T09:05:00.123Z", "%d %b %Y %H:%M");   // "07 Mar 2026 11:05" two hours east
//   auto rows = rows_with_values({{"Lot", lot}, {"Batch", batch}});
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer/escpos.h"
#include "util/clock.h"

namespace printer {

// The pattern of "Printed" rows and of full dates on paper.
inline constexpr std::string_view kDateTimePattern = "%d %b %Y %H:%M";
// The same without the year.
inline constexpr std::string_view kDayTimePattern = "%d %b %H:%M";

// `text` read as an RFC 3339 timestamp ("T", "t" or a blank between date and time, an optional
// fraction, "Z" or a numeric offset) and written in local time by `pattern` (%d two-digit day,
// %b three-letter English month, %Y year, %H hour 00-23, %M minute, %% a percent sign; any other
// character as it is). A text that does not read, the empty one too, comes back unchanged.
std::string slip_time(std::string_view text, std::string_view pattern);

// `at` in local time as "%d %b %Y %H:%M".
std::string printed_at_text(util::WallTime at);
// The same for now.
std::string printed_at_text();

// The rows of the pairs whose value is not blank (white space only), in order, values untrimmed.
std::vector<escpos::SlipRow> rows_with_values(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace printer
