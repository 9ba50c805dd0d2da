// The zone rules read from one TZif file against Howard Hinnant's date library over the whole
// system database: the same offset at every instant tried and the same answer for every local time
// tried around each change (unique, skipped, or shown twice with the same earlier offset), for
// zones east and west, with negative daylight saving and with footer rules far in the future. Then
// the files that are no TZif file and the names that would leave the zone folder.
#include "operators/zone_rules.h"

#include <gtest/gtest.h>

#include <date/tz.h>

#include <string>
#include <vector>

#include "operators/local_zone.h"
#include "platform/time_zone_files.h"

namespace operators {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kDay = 86'400;

ZoneRules rules_named(const std::string& name) {
  auto file = platform::zone_file(name);
  EXPECT_TRUE(file.has_value()) << name;
  auto rules = ZoneRules::parse(file.value_or(""));
  EXPECT_TRUE(rules.has_value()) << name;
  return rules.value_or(*ZoneRules::parse(*platform::zone_file("Etc/UTC")));
}

TEST(ZoneRules, AgreeWithTheTimeZoneDatabase) {
  const std::vector<std::string> zones = {"Europe/Berlin",       "America/New_York", "Australia/Sydney",
                                          "Asia/Kolkata",        "Pacific/Chatham",  "America/St_Johns",
                                          "Europe/Dublin",       "Africa/Casablanca", "Asia/Kathmandu",
                                          "America/Sao_Paulo",   "Etc/UTC",          "Pacific/Apia"};
  for (const std::string& name : zones) {
    SCOPED_TRACE(name);
    const ZoneRules rules = rules_named(name);
    const date::time_zone* reference = date::locate_zone(name);
    // Every five days and a bit from 1900 to 2037, as far as the files list transitions (the
    // library does not read the footer rules that follow).
    for (std::int64_t at = -2'208'988'800; at < 2'145'916'800; at += 5 * kDay + 3'607) {
      const date::sys_info expected = reference->get_info(date::sys_seconds{seconds(at)});
      ASSERT_EQ(rules.era_at(at).offset, expected.offset.count()) << at;
      // Local times around the change that ends this era, every quarter hour.
      if (expected.end.time_since_epoch().count() - at > 5 * kDay) continue;
      const std::int64_t change_local = expected.end.time_since_epoch().count() + expected.offset.count();
      for (std::int64_t local = change_local - 3 * 3'600; local <= change_local + 3 * 3'600; local += 900) {
        const date::local_info info = reference->get_info(date::local_seconds{seconds(local)});
        const auto eras = rules.eras_showing(local);
        switch (info.result) {
          case date::local_info::unique:
            ASSERT_EQ(eras.size(), 1u) << local;
            EXPECT_EQ(eras[0].offset, info.first.offset.count()) << local;
            break;
          case date::local_info::nonexistent:
            EXPECT_TRUE(eras.empty()) << local;
            break;
          case date::local_info::ambiguous:
            ASSERT_EQ(eras.size(), 2u) << local;
            EXPECT_EQ(eras[0].offset, info.first.offset.count()) << local;
            EXPECT_EQ(eras[1].offset, info.second.offset.count()) << local;
            break;
        }
      }
    }
  }
}

void put(std::string& out, std::int64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A version 2 TZif file: an empty version 1 block, then the transitions at `times` to the types
// `types` (indexes into `offsets`), each type with the designation "Z", and the footer.
std::string tzif(const std::vector<std::int64_t>& times, const std::vector<int>& types,
                 const std::vector<std::int64_t>& offsets, const std::string& footer) {
  auto header = [](std::string& out, std::size_t time_count, std::size_t type_count, std::size_t chars) {
    out += "TZif2";
    out += std::string(15, '\0');
    for (std::size_t count : {std::size_t{0}, std::size_t{0}, std::size_t{0}, time_count, type_count, chars})
      put(out, static_cast<std::int64_t>(count), 4);
  };
  std::string out;
  header(out, 0, 1, 2);
  put(out, 0, 4);
  out += std::string("\0\0Z\0", 4);
  header(out, times.size(), offsets.size(), 2);
  for (std::int64_t at : times) put(out, at, 8);
  for (int type : types) out += static_cast<char>(type);
  for (std::int64_t offset : offsets) {
    put(out, offset, 4);
    out += std::string("\0\0", 2);
  }
  out += std::string("Z\0", 2);
  return out + "\n" + footer + "\n";
}

TEST(ZoneRules, ReadsTransitionsAndTheFooterRule) {
  const auto rules = ZoneRules::parse(tzif({0, 1000}, {1, 0}, {3600, 7200}, "CET-1CEST,M3.5.0,M10.5.0/3"));
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->era_at(-1).offset, 3600);   // before the first transition: type 0
  EXPECT_EQ(rules->era_at(0).offset, 7200);
  EXPECT_EQ(rules->era_at(999).offset, 7200);
  EXPECT_EQ(rules->era_at(1000).offset, 3600);
  EXPECT_EQ(rules->era_at(1'719'792'000).offset, 7200);  // 2024-07-01: summer by the footer
  EXPECT_EQ(rules->era_at(1'704'067'200).offset, 3600);  // 2024-01-01: winter
  const auto fixed = ZoneRules::parse(tzif({}, {}, {-18000}, ""));
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->era_at(1'719'792'000).offset, -18000);
  EXPECT_EQ(fixed->eras_showing(0).size(), 1u);
}

TEST(ZoneRules, FollowTheFooterRulesAfterTheListedTransitions) {
  struct Case {
    const char* zone;
    std::int64_t at;
    std::int64_t offset;
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", 2'177'452'800, 3600},      // 2039-01-01: winter
      {"Europe/Berlin", 2'193'091'200, 7200},      // 2039-07-01: summer
      {"America/New_York", 2'193'091'200, -14400},  // 2039-07-01
      {"Australia/Sydney", 2'193'091'200, 36000},   // 2039-07-01: southern winter
      {"Australia/Sydney", 2'177'452'800, 39600},   // 2039-01-01: southern summer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.at));
    EXPECT_EQ(rules_named(c.zone).era_at(c.at).offset, c.offset);
  }
}

TEST(ZoneRules, RefusesWhatIsNoTzifFile) {
  const std::string good = tzif({0, 1000}, {1, 0}, {3600, 7200}, "");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not TZif", "TZxf" + good.substr(4)},
      {"header only", good.substr(0, 44)},
      {"cut in the 64-bit block", good.substr(0, good.size() - 12)},
      {"type index out of range", tzif({0, 1000}, {1, 2}, {3600, 7200}, "")},
      {"times out of order", tzif({1000, 0}, {1, 0}, {3600, 7200}, "")},
      {"no types", tzif({}, {}, {}, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ZoneRules::parse(c.bytes).has_value());
  }
  EXPECT_TRUE(ZoneRules::parse(good).has_value());
}

TEST(LocalZoneNamed, NamesStayInsideTheZoneFolder) {
  for (const char* name : {"", "/etc/localtime", "../../etc/passwd", "Europe/../../../etc/passwd", "Europe/./Berlin",
                           "Europe/"}) {
    SCOPED_TRACE(name);
    const auto zone = LocalZone::named(name);
    ASSERT_FALSE(zone.has_value());
    EXPECT_EQ(zone.error(), "\"" + std::string(name) + "\" is not the name of a time zone");
  }
  EXPECT_FALSE(LocalZone::named("Nowhere/Atlantis").has_value());
  EXPECT_TRUE(LocalZone::named("Europe/Berlin").has_value());
}

}  // namespace
}  // namespace operators
