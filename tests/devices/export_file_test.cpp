// Export file names and writing: the local time stamp, a second file in the same second beside the
// first rather than over it, and a folder that cannot be written.
#include "devices/export_file.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/temp_folder.h"
#include "util/time_text.h"

namespace devices {
namespace {

const util::WallTime kAt = *util::parse_rfc3339("2026-03-05T14:22:10.750Z");

TEST(ExportFileName, StemLocalDateAndTimeAndExtension) {
  const std::string local = util::rfc3339_local(kAt);  // the same instant in this PC's zone
  const std::string stamp = local.substr(0, 10) + " " + local.substr(11, 2) + local.substr(14, 2) + local.substr(17, 2);
  EXPECT_EQ(export_file_name("Hardware", "json", kAt), "Hardware " + stamp + ".json");
  EXPECT_EQ(export_file_name("Raw log", "log", kAt, 2), "Raw log " + stamp + " (2).log");
  EXPECT_TRUE(std::regex_match(export_file_name("Hardware", "json", kAt),
                               std::regex(R"(Hardware \d{4}-\d{2}-\d{2} \d{6}\.json)")));
}

TEST(WriteExportFile, TwoExportsInOneSecondKeepBothFiles) {
  core_test::TempFolder folder("exports");
  util::ManualClock clock(kAt);
  auto first = write_export_file_in(folder.path(), "Hardware", "json", "first", clock);
  auto second = write_export_file_in(folder.path(), "Hardware", "json", "second", clock);
  auto third = write_export_file_in(folder.path(), "Hardware", "json", "third", clock);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, (folder.path() / export_file_name("Hardware", "json", kAt)).string());
  EXPECT_EQ(*second, (folder.path() / export_file_name("Hardware", "json", kAt, 2)).string());
  EXPECT_EQ(*third, (folder.path() / export_file_name("Hardware", "json", kAt, 3)).string());
  EXPECT_EQ(core_test::read_bytes(*first), "first");
  EXPECT_EQ(core_test::read_bytes(*second), "second");
}

TEST(WriteExportFile, AFolderThatCannotBeWrittenGivesTheSentence) {
  core_test::TempFolder folder("exports");
  util::ManualClock clock(kAt);
  auto written = write_export_file_in(folder.path() / "missing", "Hardware", "json", "x", clock);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "The export file could not be written.");
}

}  // namespace
}  // namespace devices
