// Settings detection on a real serial line: a pseudo-terminal whose other end sends the built-in
// simulator's frames is found at the simulator profile's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "brv_weigh/detection/engine.h"
#include "detection_test_support.h"
#include "serial_pty_support.h"

namespace brv_weigh::detection {
namespace {

using namespace std::chrono_literals;

TEST(DetectionPty, FindsTheSimulatorAtItsSettings) {
  transport::testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());

  // The indicator: a simulator frame every 20 ms until the test ends.
  std::atomic<bool> stop{false};
  std::thread indicator([&] {
    while (!stop.load()) {
      pty.send("P+012340\r\n");
      std::this_thread::sleep_for(20ms);  // the indicator's own pace, not the test waiting
    }
  });

  const auto registry = testing::simulator_registry();
  const std::vector<SerialSettings> candidates{
      {19200, 8, protocol::Parity::None, 1, protocol::FlowControl::None},
      {9600, 8, protocol::Parity::None, 1, protocol::FlowControl::None},
  };
  DetectionOptions options;
  options.limits = {.per_setting_ms = 500, .total_ms = 5000, .max_bytes = 4096};
  options.timing.max_follow_ms = 1000;
  PortStream stream(pty.path());
  const auto report = detect_settings(registry, candidates, options, stream);
  stop.store(true);
  indicator.join();

  ASSERT_TRUE(report) << report.error().text();
  ASSERT_FALSE(report->scans.empty());
  const auto& scan = report->scans.front();
  EXPECT_EQ(scan.settings, candidates[1]);  // the profile's own settings come first
  EXPECT_EQ(scan.code, kScanClear);
  EXPECT_EQ(scan.note, "dravenley-simulator decodes every frame, ahead of every other profile");
  EXPECT_EQ(report->outcome, RunOutcome::Completed);
  EXPECT_EQ(report->untried, 1u);
  ASSERT_EQ(report->matches.size(), 1u);
  const auto& match = report->matches.front();
  EXPECT_EQ(match.settings, candidates[1]);
  ASSERT_FALSE(match.profiles.empty());
  EXPECT_EQ(match.profiles.front().profile_id, "dravenley-simulator");
  EXPECT_TRUE(match.profiles.front().qualifies);
  EXPECT_FALSE(match.needs_confirmation);
  ASSERT_TRUE(match.profiles.front().example.has_value());
  EXPECT_EQ(match.profiles.front().example->value->to_string(), "12340");
  EXPECT_EQ(stream.transport(), nullptr);
}

}  // namespace
}  // namespace brv_weigh::detection
