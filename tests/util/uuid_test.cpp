#include "util/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "util/clock.h"
#include "util/hex.h"

namespace util {
namespace {

// The 48-bit millisecond field of a v7 text.
std::int64_t v7_millis(const std::string& id) {
  const std::string hex = id.substr(0, 8) + id.substr(9, 4);
  return std::stoll(hex, nullptr, 16);
}

TEST(Uuid, V4Layout) {
  const std::string id = uuid_v4();
  ASSERT_TRUE(is_uuid_text(id)) << id;
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_NE(uuid_v4(), id);
}

TEST(Uuid, V7CarriesTheMillisecondAndVersion) {
  ManualClock clock(from_unix_ms(1'765'000'000'123));
  UuidV7Generator generator(clock);
  const std::string id = generator.next();
  ASSERT_TRUE(is_uuid_text(id)) << id;
  EXPECT_EQ(v7_millis(id), 1'765'000'000'123);
  EXPECT_EQ(id[14], '7');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(Uuid, V7IncreasesWithinOneMillisecondAndWhenTheClockStepsBack) {
  ManualClock clock(from_unix_ms(1'765'000'000'000));
  UuidV7Generator generator(clock);
  std::string previous = generator.next();
  // Far more refs than one millisecond's counter holds, so the overflow path is taken too.
  for (int i = 0; i < 10'000; ++i) {
    if (i == 5'000) clock.set_wall(from_unix_ms(1'764'000'000'000));  // the wall clock steps back
    const std::string next = generator.next();
    ASSERT_LT(previous, next) << "after " << i;
    previous = next;
  }
  EXPECT_GE(v7_millis(previous), 1'765'000'000'000);
}

TEST(Uuid, V7IsUniqueAcrossThreads) {
  std::vector<std::string> ids[4];
  std::vector<std::thread> threads;
  for (auto& list : ids)
    threads.emplace_back([&list] {
      for (int i = 0; i < 2'000; ++i) list.push_back(uuid_v7());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : ids) {
    for (std::size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 8'000u);
}

TEST(Uuid, TextCheck) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"0190f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a6", true},
      {"0190F3A4-5B6C-7D8E-9FA0-B1C2D3E4F5A6", true},
      {"0190f3a45b6c7d8e9fa0b1c2d3e4f5a6", false},
      {"0190f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5a", false},
      {"0190f3a4-5b6c-7d8e-9fa0_b1c2d3e4f5a6", false},
      {"0190f3a4-5b6c-7d8e-9fa0-b1c2d3e4f5ag", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace util
