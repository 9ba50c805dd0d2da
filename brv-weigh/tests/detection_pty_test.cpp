// Settings detection on a real serial line: a pseudo-terminal whose other end sends the built-in
// simulator's frames is found at the simulator profile's settings, and a polled scale that answers
// a poll with a burst of frames is asked again on the parity follow-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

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

// A polled scale at 9600 7E1 that answers each poll with six frames at once: the frames that make
// the 7E1 scan clear arrive in the same read as the first answer, and the 8N1 follow-up still sends
// the answered poll and takes the win.
TEST(DetectionPty, FollowUpSendsThePollThatABurstAnswered) {
  transport::testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());

  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread indicator([&] {
    std::string pending;
    while (!stop.load()) {
      pending += pty.receive(50);
      for (auto at = pending.find("W\r\n"); at != std::string::npos; at = pending.find("W\r\n")) {
        pending.erase(0, at + 3);
        ++polls;
        pty.send(std::string("P+012340\r\n").append("P+012340\r\n").append("P+012340\r\n")
                     .append("P+012340\r\n").append("P+012340\r\n").append("P+012340\r\n"));
      }
    }
  });

  const auto registry = testing::registry_of({testing::simulator_variant("polled-sim", [](nlohmann::json& d) {
    d["serial"] = {{"baud_rate", 9600}, {"data_bits", 7}, {"parity", "even"}};
    d["commands"] = nlohmann::json::array({{{"name", "read"}, {"bytes", "W\\r\\n"}, {"read_only", true}}});
    // A long answer time, so that a loaded machine's slow replies still count as answers.
    d["mode"] = {{"kind", "poll"}, {"command", "read"}, {"interval_ms", 2000}, {"response_timeout_ms", 1000}};
  })});
  const SerialSettings k7E1{9600, 7, protocol::Parity::Even, 1, protocol::FlowControl::None};
  const SerialSettings k8N1{9600, 8, protocol::Parity::None, 1, protocol::FlowControl::None};
  DetectionOptions options;
  options.limits = {.per_setting_ms = 500, .total_ms = 30000, .max_bytes = 4096};
  options.timing.max_follow_ms = 1000;
  PortStream stream(pty.path());
  const std::vector<SerialSettings> candidates{k7E1, k8N1};
  const auto report = detect_settings(registry, candidates, options, stream);
  stop.store(true);
  indicator.join();

  ASSERT_TRUE(report) << report.error().text();
  std::vector<const ScanRecord*> clear;
  for (const auto& scan : report->scans) {
    if (scan.code == kScanClear) clear.push_back(&scan);
  }
  ASSERT_EQ(clear.size(), 2u) << "polls answered: " << polls.load();
  EXPECT_EQ(clear[0]->settings, k7E1);
  EXPECT_EQ(clear[0]->probes, std::vector<std::string>{"read"});
  EXPECT_EQ(clear[1]->settings, k8N1);
  EXPECT_EQ(clear[1]->phase, 5);
  EXPECT_EQ(clear[1]->probes, std::vector<std::string>{"read"});
  ASSERT_FALSE(report->settings.empty());
  EXPECT_EQ(report->settings[0].settings, k8N1);
  EXPECT_EQ(report->settings[0].probes_sent, std::vector<std::string>{"read"});
}

}  // namespace
}  // namespace brv_weigh::detection
