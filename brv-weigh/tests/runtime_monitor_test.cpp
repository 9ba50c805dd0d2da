/*
 * Checks what a device monitor keeps of the records given to it and how it shows them. Each test
 * builds a monitor with a capacity and a byte limit, records data or notes at one fixed time and
 * reads them back through records(). Capacity bounds the number of records, the byte limit bounds
 * the data shown in each, and notes have a limit of their own, counted in characters.
 */
#include "brv_weigh/runtime/monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv_weigh::runtime {
namespace {

// The view does not own its bytes, so the string must outlive the call that uses it.
bytes::ByteView view(const std::string& text) {
  return bytes::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const WallTime kAt = WallTime(std::chrono::milliseconds(1'700'000'000'000));

// Notes "0" to "4" go into room for three: "0" and "1" are dropped and the rest are listed oldest
// first.
TEST(DeviceMonitor, KeepsTheNewestRecordsUpToItsCapacity) {
  DeviceMonitor monitor("scale-1", 3, 128);
  for (int i = 0; i < 5; ++i) monitor.record(MonitorDirection::Note, {}, std::to_string(i), kAt);
  const auto records = monitor.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].note, "2");
  EXPECT_EQ(records[2].note, "4");
  EXPECT_EQ(records[2].device, "scale-1");
  EXPECT_EQ(records[2].at, kAt);
}

TEST(DeviceMonitor, CapacityZeroKeepsNothing) {
  DeviceMonitor monitor("scale-1", 0, 128);
  monitor.record(MonitorDirection::Rx, view("P+058870\r\n"), "decoded 58870 kg", kAt);
  EXPECT_TRUE(monitor.records().empty());
}

TEST(DeviceMonitor, ShowsTheKeptBytes) {
  // Data is cut only when it is longer than the limit, so 4 bytes of 4 stay whole. A cut adds an
  // ellipsis, after a space in hex even when no byte is kept, while len still counts all the data.
  // Bytes outside the printable ASCII range show as dots.
  const struct {
    const char* name;
    std::uint64_t max_bytes;
    std::string data;
    std::string hex;
    std::string ascii;
    bool truncated;
  } cases[] = {
      {"whole", 128, "\x02P+1\r\n", "02 50 2B 31 0D 0A", ".P+1..", false},
      {"exactly the limit", 4, "ABCD", "41 42 43 44", "ABCD", false},
      {"cut", 4, "ABCDEFG", "41 42 43 44 \u2026", "ABCD\u2026", true},
      {"nothing kept", 0, "AB", " \u2026", "\u2026", true},
      {"no data", 4, "", "", "", false},
      {"bytes above 126", 8, "~\x7f\x80\xff", "7E 7F 80 FF", "~...", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceMonitor monitor("scale-1", 4, c.max_bytes);
    monitor.record(MonitorDirection::Rx, view(c.data), "", kAt);
    const MonitorRecord record = monitor.records().at(0);
    EXPECT_EQ(record.hex, c.hex);
    EXPECT_EQ(record.ascii, c.ascii);
    EXPECT_EQ(record.len, c.data.size());
    EXPECT_EQ(record.truncated, c.truncated);
  }
}

TEST(DeviceMonitor, CutsLongNotesBetweenCharacters) {
  const std::string ellipsis = "\u2026";
  // The limit is 256 characters, not bytes: 256 four-byte characters stay whole at 1024 bytes, and
  // 300 two-byte ones are cut to 256, which is 512 bytes, before the ellipsis.
  const struct {
    const char* name;
    std::string note;
    std::string kept;
  } cases[] = {
      {"256 characters stay", std::string(256, 'a'), std::string(256, 'a')},
      {"257 characters", std::string(257, 'a'), std::string(256, 'a') + ellipsis},
      {"two-byte characters", repeat("\u00e9", 300), repeat("\u00e9", 256) + ellipsis},
      {"a three-byte character last", std::string(255, 'a') + "\u20ac" + "xyz",
       std::string(255, 'a') + "\u20ac" + ellipsis},
      {"a four-byte character first cut", std::string(256, 'a') + "\U0001F600", std::string(256, 'a') + ellipsis},
      {"256 four-byte characters stay", repeat("\U0001F600", 256), repeat("\U0001F600", 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceMonitor monitor("scale-1", 1, 128);
    monitor.record(MonitorDirection::Note, {}, c.note, kAt);
    EXPECT_EQ(monitor.records().at(0).note, c.kept);
  }
}

}  // namespace
}  // namespace brv_weigh::runtime
