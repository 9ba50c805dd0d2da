// The bench road end to end over the built-in simulator: the prep scale's net is locked with the
// indicator's gross and tare, an impurity is locked, keep_prep_weights uses the locks up, and the
// unit saved with that weighed id carries the locked figures in its outbox row.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "scale/simulator_scenarios.h"
#include "serial/reader.h"
#include "unitwall/commands.h"
#include "unitwall/prep_weights.h"

namespace unitwall {
namespace {

using brv_weigh::Decimal;
using nlohmann::json;
using namespace std::chrono_literals;

// Joins a simulated scale, the reader, the kept weights and the outbox, and drives them by the
// same dispatcher commands as the console. A lock travels from the reader as JSON into
// keep_prep_weights, comes back as an id, and that id goes into save_unit_wall_action, which fills
// the row with the locked figures. The reader works in real time, so lock_load polls it. The
// commands and the test share the reader and the kept weights through `states_`, and an operator
// must be signed in for the saved row to name one.
class BenchFlow : public operators_test::OperatorsFixture {
 protected:
  // The shared objects are handed to `states_`, the same one `dispatcher_` was built on, so a
  // command works on the very reader the test holds.
  BenchFlow() {
    register_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(reader_);
    states_.manage(prep_);
    add_person("op-ada", "Ada", operators::OperatorRole::operator_, "111111");
    sign_in("op-ada");
  }
  // Stops the scale before the members are destroyed, since a destructor's body runs ahead of
  // them.
  ~BenchFlow() override { reader_->stop_all(); }

  // Runs the bench simulator with `kg` on the pan and `tare` preset, and locks until the lock
  // shows that load; the last answer after 20 s. The lock's weight is the net.
  util::Result<serial::LockedWeight> lock_load(const char* kg, const char* tare) {
    // The simulator's handles for the id "bench"; the load and the tare set through them reach the
    // scale the test has started under that id.
    const auto pair = reader_->simulator("bench");
    pair.live->with([&](scale::simulator::Live& live) {
      scale::simulator::start_scenario(live, {{*Decimal::parse(kg), scale::simulator::Motion::Steady, {}}}, "a unit",
                                       util::system_clock().monotonic());
    });
    EXPECT_TRUE(scale::simulator::preset_tare(pair, *Decimal::parse(tare)));
    const double gross = std::stod(kg);
    util::Result<serial::LockedWeight> answer = util::fail(std::string("never tried"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = reader_->lock_weight(serial::Role::prep, "op-ada");
      // A lock can succeed while the previous load is still shown, so success alone is not enough:
      // waiting for 2.8 must pass over a lock that says 12.65. After the deadline the last answer
      // is returned even if its gross is another one.
      if (answer && answer->indicator_gross == gross) break;
      std::this_thread::sleep_for(20ms);
    }
    return answer;
  }

  std::shared_ptr<serial::Reader> reader_ = std::make_shared<serial::Reader>();
  std::shared_ptr<PrepWeights> prep_ = std::make_shared<PrepWeights>();
  kernel::States states_;
  // Declared after `states_`, because members are built in order of declaration and this one takes
  // `states_` when it is built.
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

TEST_F(BenchFlow, SimulatorLocksAreKeptThenSavedIntoAUnitRow) {
  scale::config::DeviceConfig bench;
  bench.id = "bench";
  bench.name = "Simulation - Weigh Scale";
  bench.device_type = scale::config::DeviceType::weigh_scale;
  bench.connection = scale::config::Connection::simulator;
  bench.simulator = scale::simulator::SimulatorConfig{.interval_ms = 20};
  bench.simulator->indicator = scale::simulator::Indicator{*Decimal::parse("30"), *Decimal::parse("0.005")};
  bench.implied_decimals = 3;
  // Ties the preparation role to the id "bench". lock_weight asks by role, so this id has to match
  // the one in the config and in lock_load.
  reader_->set_followed(serial::Role::prep, "bench");
  // Has the simulator send gross and tare beside the net; lock_load waits for the indicator's
  // gross, and the kept weights are taken from both.
  reader_->simulator("bench").controls->replace({.indicator = *bench.simulator->indicator, .send_gross_tare_net = true});
  reader_->start(bench, "hash-bench");

  const auto unit = lock_load("12.650", "2.400");
  ASSERT_TRUE(unit) << unit.error();
  // lock_load may return a lock of another load once its time is up, so the gross is confirmed
  // before the rest relies on it.
  ASSERT_EQ(unit->indicator_gross, 12.65);
  // The impurity is weighed with the same tare, so its net is 2.8 - 2.4 = 0.4. The first lock
  // stays issued meanwhile.
  const auto dust = lock_load("2.800", "2.400");
  ASSERT_TRUE(dust) << dust.error();

  const auto lock_json = [](const serial::LockedWeight& lock, const char* part) {
    return json{{"lock", serial::to_json(lock)}, {"part", part}};
  };
  const auto kept = dispatcher_.call("keep_prep_weights", {{"gross", lock_json(*unit, "indicator_gross")},
                                                           {"tare", lock_json(*unit, "indicator_tare")},
                                                           {"deductions", {lock_json(*dust, "weight")}}});
  ASSERT_TRUE(kept.ok) << kept.sentence;
  const std::string weighed_id = json::parse(kept.json).get<std::string>();
  // Both locks must be used up now, so the same weighing cannot be kept a second time under
  // another id.
  EXPECT_FALSE(reader_->check_lock(*unit));
  EXPECT_FALSE(reader_->check_lock(*dust));

  // The payload claims a gross of 1 and gives a deduction without its weight. The weighed id must
  // win over the claim and fill the gap.
  const auto saved = dispatcher_.call(
      "save_unit_wall_action",
      {{"kind", "unit"},
       {"lot", "LOT-7"},
       {"payload", {{"weighed_id", weighed_id}, {"gross", 1}, {"deductions", {{{"source", "scale"}}}}}}});
  ASSERT_TRUE(saved.ok) << saved.sentence;
  auto locked = store_->lock();
  auto row = locked->prepare("SELECT kind, lot, payload, state FROM unit_wall_ops");
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->column_text(0), "unit");
  EXPECT_EQ(row->column_text(1), "LOT-7");
  EXPECT_EQ(row->column_text(3), "pending");
  const json payload = json::parse(row->column_text(2));
  EXPECT_EQ(payload["gross"], 12.65);
  EXPECT_EQ(payload["tare"], 2.4);
  // An exact comparison: 2.8 - 2.4 worked out in doubles gives slightly less than 0.4, so the net
  // has to come from decimal figures.
  EXPECT_EQ(payload["deductions"][0]["kg"], 0.4);
  EXPECT_EQ(payload["operator_id"], "op-ada");
  // The command answers with the reference that was written into the payload, so a caller can find
  // its row again.
  EXPECT_EQ(payload["client_ref"], json::parse(saved.json));
}

}  // namespace
}  // namespace unitwall
