// The slip builders' text helpers: stored timestamps as local time on paper, the printed-at text
// and the rows worth printing; and the status record read from the printers' reply bytes.
#include "printer/slip_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "printer/local_zone.h"
#include "printer/status.h"

namespace printer {
namespace {

using printer_test::LocalZone;

TEST(SlipTime, StoredTimesInLocalTime) {
  // In a POSIX zone string the sign counts west of Greenwich, so "UTC-2" is two hours ahead of UTC
  // and 09:05Z shows as 11:05.
  const LocalZone two_hours_east("UTC-2");
  struct Case {
    const char* text;
    std::string_view pattern;
    const char* shown;
  };
  // A lower-case t or a space may stand between date and time. An offset is applied before the
  // local one: 23:30 at -01:00 is 00:30 UTC on the next day, so 02:30 on 1 January 2027. A time
  // without a zone cannot be placed, so it is shown as stored, like text that is no time.
  const Case cases[] = {
      {"2026-03-07T09:05:00.123Z", kDateTimePattern, "07 Mar 2026 11:05"},
      {"2026-03-07t09:05:00Z", kDayTimePattern, "07 Mar 11:05"},
      {"2026-03-07 09:05:00Z", kDateTimePattern, "07 Mar 2026 11:05"},
      {"2026-12-31T23:30:00-01:00", kDateTimePattern, "01 Jan 2027 02:30"},
      {"2026-03-07T09:05:00", kDateTimePattern, "2026-03-07T09:05:00"},
      {"not a time", kDateTimePattern, "not a time"},
      {"", kDateTimePattern, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(slip_time(c.text, c.pattern), c.shown);
  }
}

TEST(SlipTime, PrintedAtIsTheLocalTime) {
  const LocalZone utc("UTC0");
  // The value is in milliseconds; read as seconds it would be a date far in the future.
  EXPECT_EQ(printed_at_text(util::from_unix_ms(1'717'416'000'000)), "03 Jun 2024 12:00");
}

TEST(RowsWithValues, BlankValuesAreLeftOutAndOthersKeptAsGiven) {
  // A value of spaces only counts as empty, while a no-break space before other text does not drop
  // the row.
  const auto rows = rows_with_values({{"Lot", " L-7 "}, {"Batch", "   "}, {"Operator", ""}, {"Note", "\u00a0x"}});
  ASSERT_EQ(rows.size(), 2u);
  // Blanks decide only whether a row stays, so the kept value is not trimmed. The outer
  // parentheses keep the macro from splitting at the comma in the braces.
  EXPECT_EQ(rows[0], (escpos::SlipRow{"Lot", " L-7 "}));
  EXPECT_EQ(rows[1].label, "Note");
}

TEST(PrinterStatusReplies, BitsOfTheThreeReplies) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> first, second, third;
    PrinterStatus status;
  };
  // Bit 0x08 of the first reply means offline: 0x16 becomes 0x1E. In the second, 0x20 is paper
  // out, and 0x44 sets cover and error together. In the third, 0x0C is paper low and 0x60 paper
  // out. Online rests on the first reply, so a third reply alone gives answered without online.
  const Case cases[] = {
      {"ready printer", 0x16, 0x12, 0x12, {.answered = true, .online = true}},
      {"offline bit", 0x1E, 0x12, 0x12, {.answered = true}},
      {"paper out in the offline cause", 0x16, 0x32, 0x12, {.answered = true, .online = true, .paper_out = true}},
      {"cover and error", 0x16, 0x44, 0x12, {.answered = true, .online = true, .cover_open = true, .error = true}},
      {"paper low", 0x16, 0x12, 0x0C, {.answered = true, .online = true, .paper_low = true}},
      {"paper out at the sensor", 0x16, 0x12, 0x60, {.answered = true, .online = true, .paper_out = true}},
      {"only the third answered", std::nullopt, std::nullopt, 0x12, {.answered = true}},
      {"no replies", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_from_replies(c.first, c.second, c.third), c.status);
  }
  EXPECT_EQ(PrinterStatus{}.to_json().dump(),
            R"({"answered":false,"online":false,"cover_open":false,"paper_out":false,"paper_low":false,"error":false})");
}

}  // namespace
}  // namespace printer
