/*
 * Writes times and label rows for paper. The public time functions all end in local_text, which
 * breaks the instant down into local time and fills in a small set of % codes itself. A text that
 * does not parse is handed back, so a slip still shows what was stored.
 */
#include "printer/slip_text.h"

#include <ctime>

#include <fmt/format.h>

#include "util/text.h"
#include "util/time_text.h"

namespace printer {
namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string local_text(util::WallTime at, std::string_view pattern) {
  // Rounded down to whole seconds first, so an instant before 1970 with a fraction does not slip
  // into the next second.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string out;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    // A percent sign that ends the pattern has no code after it and is written as it is.
    if (pattern[k] != '%' || k + 1 == pattern.size()) {
      out.push_back(pattern[k]);
      continue;
    }
    switch (pattern[++k]) {
      case 'd': out += fmt::format("{:02}", local.tm_mday); break;
      case 'b': out += kMonths[static_cast<std::size_t>(local.tm_mon) % 12]; break;
      case 'Y': out += fmt::format("{}", local.tm_year + 1900); break;
      case 'H': out += fmt::format("{:02}", local.tm_hour); break;
      case 'M': out += fmt::format("{:02}", local.tm_min); break;
      case '%': out.push_back('%'); break;
      // An unknown code stays visible: "%S" comes out as "%S".
      default:
        out.push_back('%');
        out.push_back(pattern[k]);
    }
  }
  return out;
}

}  // namespace

std::string slip_time(std::string_view text, std::string_view pattern) {
  std::string normalised(text);
  // Index 10 follows the ten characters of "2026-03-07".
  if (normalised.size() > 10 && normalised[10] == ' ') normalised[10] = 'T';
  const auto at = util::parse_rfc3339(normalised);
  if (!at) return std::string(text);
  return local_text(*at, pattern);
}

std::string printed_at_text(util::WallTime at) { return local_text(at, kDateTimePattern); }

std::string printed_at_text() { return printed_at_text(util::system_clock().now()); }

std::vector<escpos::SlipRow> rows_with_values(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<escpos::SlipRow> rows;
  for (const auto& [label, value] : pairs) {
    if (!util::is_blank(value)) rows.push_back({label, value});
  }
  return rows;
}

}  // namespace printer
