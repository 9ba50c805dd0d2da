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

  // Frames sent before the tare was preset carry the plain gross, and a lock taken while they are the
  // latest rightly holds it: wait for the frames that show the tare.
  const auto lock = lock_until(reader, Role::prep, [](const auto& answer) {
    return answer.has_value() && answer->indicator_tare.has_value();
  });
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

// Every division the simulator accepts, on a weighbridge scale saved without decimals and on a
// weigh scale saved with three: the lock carries the weight the indicator shows, never its digits
// read at the wrong decimal point.
TEST(SimulatorFlow, ALockCarriesTheShownWeightForEveryDivisionAndRole) {
  struct Case {
    const char* division;
    const char* capacity;
    const char* load;
    const char* value;  // the lock's value as the indicator shows it
    double weight;
  };
  const Case cases[] = {
      {"0.001", "600", "3.729", "3.729", 3.729},      {"0.002", "600", "7.458", "7.458", 7.458},
      {"0.005", "30", "12.5031", "12.505", 12.505},   {"0.01", "600", "37.29", "37.29", 37.29},
      {"0.02", "600", "74.58", "74.58", 74.58},       {"0.05", "600", "186.45", "186.45", 186.45},
      {"0.1", "6000", "372.9", "372.9", 372.9},       {"0.2", "6000", "745.8", "745.8", 745.8},
      {"0.5", "60000", "18640.5", "18640.5", 18640.5}, {"1", "6000", "3729", "3729", 3729},
      {"2", "60000", "7458", "7458", 7458},           {"5", "60000", "18645", "18645", 18645},
      {"10", "60000", "37290", "37290", 37290},       {"20", "99999", "74580", "74580", 74580},
      {"50", "600000", "186450", "186450", 186450},   {"100", "999900", "372900", "372900", 372900},
  };
  Reader reader;
  reader.set_followed(Role::weighbridge, "truck");
  reader.set_followed(Role::prep, "bench");
  auto bench = simulated("bench", scale::config::DeviceType::weigh_scale);
  bench.implied_decimals = 3;  // as the demo weigh scale is saved
  const struct {
    Role role;
    scale::simulator::Pair pair;
  } roles[] = {{Role::weighbridge, reader.simulator("truck")}, {Role::prep, reader.simulator("bench")}};
  reader.start(simulated("truck", scale::config::DeviceType::scale), "hash-truck");
  reader.start(bench, "hash-bench");

  for (const auto& side : roles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side.role == Role::weighbridge ? "weighbridge" : "prep") + " e " + c.division);
      const scale::simulator::Indicator indicator{*Decimal::parse(c.capacity), *Decimal::parse(c.division)};
      side.pair.controls->replace({.indicator = indicator, .send_gross_tare_net = false});
      side.pair.live->with([&](scale::simulator::Live& live) {
        scale::simulator::start_scenario(live, {{*Decimal::parse(c.load), scale::simulator::Motion::Steady, {}}},
                                         "a load", util::system_clock().monotonic());
      });
      scale::simulator::Shown shown;
      shown.value = *Decimal::parse(c.value);
      shown.stable = true;
      shown.places = indicator.division.scale();
      std::string sent = scale::simulator::frame(shown);
      sent.resize(sent.size() - 2);  // without CR LF
      const auto lock = lock_until(reader, side.role, [&](const auto& answer) { return answer && answer->raw == sent; });
      ASSERT_TRUE(lock) << lock.error();
      ASSERT_EQ(lock->raw, sent);
      EXPECT_EQ(lock->value, c.value);
      EXPECT_DOUBLE_EQ(lock->weight, c.weight);
    }
  }
  reader.stop_all();
}

}  // namespace
}  // namespace serial
