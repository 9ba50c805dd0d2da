/*
 * Checks the defaults and limits of a device configuration and the growth of the reconnect delay.
 * The limit tests start from one valid configuration, apply a single change through a callback and
 * compare the outcome of validate(), which reports the first broken rule only. Faults of the
 * reconnect policy are the exception, being joined into one message. The back-off test calls
 * delay_ms directly with rising counts of failed opens.
 */
#include "brv_weigh/runtime/device_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brv_weigh::runtime {
namespace {

// Starting point that passes validation, returned by value so that a test can break one rule
// without affecting others.
DeviceConfig valid_config() {
  return DeviceConfig("scale-1", transport::TcpConfig("127.0.0.1:4001"), "dravenley-simulator");
}

TEST(DeviceConfig, NewSetsTheDefaults) {
  const DeviceConfig config = valid_config();
  EXPECT_EQ(config.id, "scale-1");
  EXPECT_EQ(config.profile_id, "dravenley-simulator");
  EXPECT_FALSE(config.profile_version);
  EXPECT_EQ(config.event_queue, 256u);
  EXPECT_EQ(config.diagnostics.monitor_capacity, 256u);
  EXPECT_EQ(config.diagnostics.monitor_max_bytes, 128u);
  // No limit on attempts means retrying forever, which is why a limit of 0 is refused further down
  // instead of standing for no limit.
  EXPECT_FALSE(config.reconnect.max_attempts);
  EXPECT_TRUE(config.validate());
}

TEST(DeviceConfig, AcceptsTheLimits) {
  // Values on the edge of their range must pass. The back-off row gives initial_ms, max_ms,
  // multiplier and max_attempts in that order, with the first two equal, which is still allowed.
  const std::vector<std::pair<const char*, std::function<void(DeviceConfig&)>>> cases = {
      {"id of 64 characters", [](DeviceConfig& c) { c.id = std::string(64, 'a'); }},
      {"id of letters, digits, dot, underscore, hyphen", [](DeviceConfig& c) { c.id = "Scale_2.north-A9"; }},
      {"monitor capacity 65536", [](DeviceConfig& c) { c.diagnostics.monitor_capacity = 65'536; }},
      {"monitor off", [](DeviceConfig& c) { c.diagnostics.monitor_capacity = 0; }},
      {"monitor bytes 4096", [](DeviceConfig& c) { c.diagnostics.monitor_max_bytes = 4'096; }},
      {"event queue 1", [](DeviceConfig& c) { c.event_queue = 1; }},
      {"event queue 65536", [](DeviceConfig& c) { c.event_queue = 65'536; }},
      {"stale after one day", [](DeviceConfig& c) { c.stale_after_ms = 86'400'000; }},
      {"back-off of one hour", [](DeviceConfig& c) { c.reconnect = {3'600'000, 3'600'000, 16, 1}; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // A new configuration for each row keeps the changes from adding up.
    DeviceConfig config = valid_config();
    change(config);
    const auto valid = config.validate();
    EXPECT_TRUE(valid) << valid.error().text();
  }
}

TEST(DeviceConfig, RefusesTheFirstBrokenRule) {
  const std::string id_rule = "must be 1 to 64 characters from A-Z a-z 0-9 _ . -";
  const std::vector<std::tuple<const char*, std::function<void(DeviceConfig&)>, std::string>> cases = {
      {"empty id", [](DeviceConfig& c) { c.id = ""; }, "device id `` " + id_rule},
      {"65 characters", [](DeviceConfig& c) { c.id = std::string(65, 'a'); },
       "device id `" + std::string(65, 'a') + "` " + id_rule},
      {"a blank", [](DeviceConfig& c) { c.id = "scale 1"; }, "device id `scale 1` " + id_rule},
      {"control characters escaped", [](DeviceConfig& c) { c.id = "a\tb\nc\x01\xff"; },
       "device id `a\\tb\\nc\\u{1}\\xFF` " + id_rule},
      {"blank profile id", [](DeviceConfig& c) { c.profile_id = " \t\u3000"; },
       "device `scale-1`: profile_id must not be empty"},
      {"stale_after_ms 0", [](DeviceConfig& c) { c.stale_after_ms = 0; },
       "device `scale-1`: stale_after_ms must be between 1 and 86400000, got 0"},
      {"stale_after_ms above a day", [](DeviceConfig& c) { c.stale_after_ms = 86'400'001; },
       "device `scale-1`: stale_after_ms must be between 1 and 86400000, got 86400001"},
      {"event_queue 0", [](DeviceConfig& c) { c.event_queue = 0; },
       "device `scale-1`: event_queue must be between 1 and 65536, got 0"},
      {"event_queue 65537", [](DeviceConfig& c) { c.event_queue = 65'537; },
       "device `scale-1`: event_queue must be between 1 and 65536, got 65537"},
      {"monitor capacity 65537", [](DeviceConfig& c) { c.diagnostics.monitor_capacity = 65'537; },
       "diagnostics: monitor_capacity must be at most 65536, got 65537"},
      {"monitor bytes 4097", [](DeviceConfig& c) { c.diagnostics.monitor_max_bytes = 4'097; },
       "diagnostics: monitor_max_bytes must be at most 4096, got 4097"},
      {"capacity before bytes",
       [](DeviceConfig& c) { c.diagnostics = {65'537, 4'097}; },
       "diagnostics: monitor_capacity must be at most 65536, got 65537"},
      {"initial_ms 0", [](DeviceConfig& c) { c.reconnect.initial_ms = 0; },
       "reconnect: need 1 <= initial_ms <= max_ms <= 3600000, got initial_ms 0 and max_ms 30000"},
      {"initial_ms above max_ms", [](DeviceConfig& c) { c.reconnect.initial_ms = 30'001; },
       "reconnect: need 1 <= initial_ms <= max_ms <= 3600000, got initial_ms 30001 and max_ms 30000"},
      {"max_ms 3600001", [](DeviceConfig& c) { c.reconnect.max_ms = 3'600'001; },
       "reconnect: need 1 <= initial_ms <= max_ms <= 3600000, got initial_ms 500 and max_ms 3600001"},
      {"multiplier 0", [](DeviceConfig& c) { c.reconnect.multiplier = 0; },
       "reconnect: multiplier must be between 1 and 16, got 0"},
      {"multiplier 17", [](DeviceConfig& c) { c.reconnect.multiplier = 17; },
       "reconnect: multiplier must be between 1 and 16, got 17"},
      {"max_attempts 0", [](DeviceConfig& c) { c.reconnect.max_attempts = 0; },
       "reconnect: max_attempts must be above zero (leave it out to retry forever)"},
      {"reconnect failures joined, bounds first",
       [](DeviceConfig& c) { c.reconnect = {0, 30'000, 0, 0}; },
       "reconnect: need 1 <= initial_ms <= max_ms <= 3600000, got initial_ms 0 and max_ms 30000; "
       "multiplier must be between 1 and 16, got 0; "
       "max_attempts must be above zero (leave it out to retry forever)"},
      {"id before everything", [](DeviceConfig& c) { c.id = "x y"; c.event_queue = 0; },
       "device id `x y` " + id_rule},
  };
  for (const auto& [name, change, message] : cases) {
    SCOPED_TRACE(name);
    DeviceConfig config = valid_config();
    change(config);
    const auto valid = config.validate();
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().kind(), error::Error::Kind::Config);
    EXPECT_EQ(valid.error().text(), "invalid configuration: " + message);
  }
}

// The error keeps the kind Transport and its own text, without the device's id or the prefix used
// for configuration faults. As event_queue is broken too, this also shows that the transport is
// checked before it.
TEST(DeviceConfig, ReturnsTheTransportsOwnErrorUnchanged) {
  DeviceConfig config("scale-1", transport::TcpConfig("no port here"), "dravenley-simulator");
  config.event_queue = 0;  // a later rule
  const auto valid = config.validate();
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().kind(), error::Error::Kind::Transport);
  EXPECT_EQ(valid.error().text(), "invalid transport configuration: address `no port here` is not host:port");
}

TEST(ReconnectPolicy, GrowsTheDelayUpToItsCap) {
  // The delay after n failed opens is initial_ms times multiplier to the power n - 1, held at
  // max_ms, and n = 0 gives the same as n = 1. In the first row 800 doubles to 1600 and is cut to
  // 1000; in the third 300 times 4 is 1200, also cut to 1000.
  const struct {
    const char* name;
    ReconnectPolicy policy;
    std::vector<std::uint64_t> delays;  // after 0, 1, 2, ... failed opens
  } cases[] = {
      {"doubling to a cap", {100, 1'000, 2, {}}, {100, 100, 200, 400, 800, 1'000, 1'000}},
      {"multiplier 1", {250, 1'000, 1, {}}, {250, 250, 250, 250}},
      {"capped from the first product that reaches it", {300, 1'000, 4, {}}, {300, 300, 1'000, 1'000}},
      {"initial equals max", {3'600'000, 3'600'000, 16, {}}, {3'600'000, 3'600'000, 3'600'000}},
  };
  for (const auto& [name, policy, delays] : cases) {
    SCOPED_TRACE(name);
    // The index into `delays` is the number of failed opens, so a row's length decides how far it
    // is followed.
    for (std::uint32_t failed = 0; failed < delays.size(); ++failed) {
      EXPECT_EQ(policy.delay_ms(failed), delays[failed]) << "after " << failed << " failed opens";
    }
  }
  // With 1 ms and a multiplier of 16 the cap is reached after 7 failed opens, as 16^6 is 16777216.
  // The largest 32-bit count must still give the cap, although the full power would be far beyond
  // 64 bits.
  const ReconnectPolicy steep{1, 3'600'000, 16, {}};
  EXPECT_EQ(steep.delay_ms(4'294'967'295u), 3'600'000u);
}

}  // namespace
}  // namespace brv_weigh::runtime
