// The Reader over real device threads and the built-in simulator: a visit that settles is locked,
// a preset tare makes the weighbridge refuse the net, and at Material Preparation the indicator's
// net is locked with its tare and gross. Waits poll with a generous deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scale/legal.h"
#include "scale/simulator_scenarios.h"
#include "serial/reader.h"

namespace serial {
namespace {

using brv_weigh::Decimal;
using namespace std::chrono_literals;

scale::config::DeviceConfig simulated(std::string id, scale::config::DeviceType type) {
  scale::config::DeviceConfig device;
  device.id = std::move(id);
  device.name = "Simulation";
  device.device_type = type;
  device.connection = scale::config::Connection::simulator;
  device.simulator = scale::simulator::SimulatorConfig{.interval_ms = 20};
  return device;
}

// Locks until `done` accepts the answer or 20 s pass; gives the last answer.
util::Result<LockedWeight> lock_until(Reader& reader, Role role,
                                      const std::function<bool(const util::Result<LockedWeight>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  util::Result<LockedWeight> answer = util::fail(std::string("never tried"));
  while (std::chrono::steady_clock::now() < deadline) {
    answer = reader.lock_weight(role, "op");
    if (done(answer)) break;
    std::this_thread::sleep_for(20ms);
  }
  return answer;
}

TEST(SimulatorFlow, AVisitSettlesAndAPresetTareMakesTheWeighbridgeRefuseTheNet) {
  Reader reader;
  reader.set_followed(Role::weighbridge, "truck");
  reader.start(simulated("truck", scale::config::DeviceType::scale), "hash-truck");
  const auto pair = reader.simulator("truck");
  auto started = scale::simulator::start_scenario(pair, {.kind = "visit", .weight = *Decimal::parse("15000")},
                                                  util::system_clock().monotonic());
  ASSERT_TRUE(started) << started.error();

  std::set<std::string> refusals;
  const auto lock = lock_until(reader, Role::weighbridge, [&](const auto& answer) {
    if (!answer) refusals.insert(answer.error());
    return answer && answer->weight == 15000.0;
  });
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(refusals.contains(std::string(scale::legal::SETTLING)));
  EXPECT_EQ(lock->value, "15000");
  EXPECT_EQ(lock->device_id, "truck");
  EXPECT_EQ(lock->config_hash, "hash-truck");
  EXPECT_FALSE(lock->legal_for_trade);
  EXPECT_GT(lock->offset_ms, 0u);
  EXPECT_TRUE(reader.check_lock(*lock));

  ASSERT_TRUE(scale::simulator::preset_tare(pair, *Decimal::parse("5000")));
  const auto net = lock_until(reader, Role::weighbridge, [](const auto& answer) {
    return !answer && answer.error() == scale::legal::SHOWS_NET;
  });
  ASSERT_FALSE(net);
  EXPECT_EQ(net.error(), scale::legal::SHOWS_NET);
  reader.stop_all();
}

TEST(SimulatorFlow, AtPrepTheNetIsLockedWithTheIndicatorsTareAndGross) {
  Reader reader;
  reader.set_followed(Role::prep, "bench");
  auto bench = simulated("bench", scale::config::DeviceType::weigh_scale);
  bench.simulator->indicator = scale::simulator::Indicator{*Decimal::parse("30"), *Decimal::parse("0.005")};
  bench.implied_decimals = 3;  // the frames carry grams
  const auto pair = reader.simulator("bench");
  pair.controls->replace({.indicator = *bench.simulator->indicator, .send_gross_tare_net = true});
  reader.start(bench, "hash-bench");
  pair.live->with([](scale::simulator::Live& live) {
    scale::simulator::start_scenario(live, {{*Decimal::parse("12.650"), scale::simulator::Motion::Steady, {}}},
                                     "a filled unit", util::system_clock().monotonic());
  });
  ASSERT_TRUE(scale::simulator::preset_tare(pair, *Decimal::parse("2.400")));

  const auto lock = lock_until(reader, Role::prep, [](const auto& answer) { return answer.has_value(); });
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->mode, "N");
  EXPECT_EQ(lock->value, "10.250");
  EXPECT_EQ(lock->weight, 10.25);
  EXPECT_EQ(lock->indicator_tare, 2.4);
  EXPECT_EQ(lock->indicator_gross, 12.65);
  // The simulator's gross frame names no mode, so the gross is the net plus the tare.
  EXPECT_EQ(lock->raw, "R+002400 | p+010250");
  reader.stop_all();
}

}  // namespace
}  // namespace serial
