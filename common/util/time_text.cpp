/*
 * Writes wall times as RFC 3339 text, in UTC or in the process's local zone, and reads such text
 * back. The writers floor to a whole unit before splitting off the rest, so times before 1970 keep
 * non-negative parts. The reader takes the fixed first 19 characters, then an optional fraction,
 * then a required zone, and refuses anything left over.
 */
#include "util/time_text.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <chrono>

namespace util {
namespace {

using namespace std::chrono;

// One millisecond before 1970 floors to the day 1969-12-31 and leaves 23:59:59.999. Without
// `with_millis` the fraction is cut off, not rounded.
std::string format_utc(WallTime t, bool with_millis) {
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (with_millis) text += fmt::format(".{:03}", hms.subseconds().count());
  text += 'Z';
  return text;
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Lets callers ask for positions beyond the end and get none, without checking the length first.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string rfc3339_millis(WallTime t) { return format_utc(t, true); }

std::string rfc3339_seconds(WallTime t) { return format_utc(t, false); }

std::optional<WallTime> parse_rfc3339(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // Once the seconds at 17 and 18 have been read, the text has at least 19 characters, so the
  // separators below can be indexed.
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // ok() refuses days such as 30 February. Second 60 is let through for leap seconds and carries
  // over: 23:59:60 becomes the next midnight.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::int64_t value = 0;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused, not rounded; nine fill the nanoseconds.
      if (++count > 9) return std::nullopt;
      value = value * 10 + (text[pos++] - '0');
    }
    if (count == 0) return std::nullopt;
    // ".25" reads as 25 with count 2; seven more tens make 250,000,000 nanoseconds.
    for (int i = count; i < 9; ++i) value *= 10;
    fraction = nanoseconds(value);
  }

  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    // `om` must be tested before text[pos + 3]: its digits lie behind the colon, so having them
    // proves the colon's position exists.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (text[pos] == '-') offset = -offset;
    // The sign, two digits, the colon and two digits.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const auto local = sys_days{ymd} + hours(*h) + minutes(*mi) + seconds(*s) + fraction;
  // The offset is taken away to reach UTC: 12:00+02:00 is 10:00 UTC.
  return time_point_cast<WallTime::duration>(local - offset);
}

}  // namespace util

namespace util {

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Flooring keeps `nanos` between 0 and 999,999,999, also before 1970.
  const auto whole = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - whole).count();
  const std::time_t seconds_since_epoch = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&seconds_since_epoch, &local);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Takes the shortest of no, 3, 6 or 9 digits that loses nothing: 500,000,000 gives ".500" and
  // 1,500,000 gives ".001500".
  if (nanos % 1'000'000 == 0 && nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0) text += fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0) text += fmt::format(".{:09}", nanos);
  const long offset_minutes = local.tm_gmtoff / 60;
  // The sign is split off so that division and remainder work on a positive number: -12,600
  // seconds is -210 minutes, written "-03:30".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  text += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

// Uses the same fraction rule as rfc3339_local, but splits the time with calendar arithmetic, so
// the process's zone plays no part.
std::string rfc3339_utc_offset(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - whole).count();
  const auto day = floor<days>(whole);
  const year_month_day ymd{day};
  const hh_mm_ss hms{whole - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nanos % 1'000'000 == 0 && nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0) text += fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0) text += fmt::format(".{:09}", nanos);
  // Spelled as an offset, not "Z", matching what rfc3339_local gives when the local zone is at
  // UTC.
  text += "+00:00";
  return text;
}

}  // namespace util
