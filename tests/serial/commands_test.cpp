// lock_scale_weight through the dispatcher: who may lock, the PIN the console rules ask for, the
// role argument, and the LockedWeight answer of a fresh stable reading.
#include "serial/commands.h"

#include <gtest/gtest.h>

#include "kernel/dispatcher.h"
#include "operators/access.h"
#include "operators/fixture.h"
#include "operators/pin_check.h"
#include "operators/settings.h"
#include "serial/reader.h"

namespace serial {
namespace {

using nlohmann::json;
using operators::OperatorRole;

// Drives the command through a dispatcher with a real Reader. The store, the operators and the
// clock come from the base fixture, so the PIN rules, the sign-in and the time of a reading all
// refer to the same state.
class LockScaleWeight : public operators_test::OperatorsFixture {
 protected:
  LockScaleWeight() {
    // The command has to be registered and its three states managed before the first call, so both
    // are done here for every test.
    register_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(reader_);
    add_person("op-ada", "Ada", OperatorRole::operator_, "111111");
    add_person("op-cat", "Cat", OperatorRole::operator_, "333333");
  }
  // Runs before the members are destroyed, so the devices started by a test are stopped while the
  // reader, the states and the dispatcher still exist.
  ~LockScaleWeight() override { reader_->stop_all(); }

  // Starts from default settings and sets this one rule, so other rules don't carry over from an
  // earlier call. The connection belongs to `locked`, which therefore has to live until the rules
  // are applied.
  void pin_to_lock(bool on) {
    operators::Settings rules;
    rules.pin_to_lock = on;
    auto locked = store_->lock();
    ASSERT_TRUE(operators::apply_console_rules(*ops_, locked.connection(), rules).has_value());
  }
  kernel::Answer lock(json args) { return dispatcher_.call("lock_scale_weight", std::move(args)); }

  // A weighbridge scale without a protocol profile: no thread of its own, so the test plays it.
  void weighbridge_reads(const char* kg) {
    // The role is pointed at the device before it starts, then the status and the reading are put
    // in by hand. Both carry the same time from the fixture's clock, which makes the reading fresh
    // when the lock is asked for. `kg` has to be a valid decimal, as the parse result is
    // dereferenced unchecked.
    scale::config::DeviceConfig device;
    device.id = "truck";
    device.name = "Truck scale";
    device.serial.port = "/dev/ttyS9";
    reader_->set_followed(Role::weighbridge, device.id);
    reader_->start(device, "hash-truck");
    const auto now = static_cast<std::uint64_t>(util::unix_ms(clock_.now()));
    scale::runner::DeviceStatus status(device);
    status.state = scale::runner::ConnState::receiving;
    status.last_valid_ms = now;
    ASSERT_TRUE(reader_->test_set_status(device.id, status));
    scale::runner::Reading reading;
    reading.device_id = device.id;
    reading.value = *brv_weigh::Decimal::parse(kg);
    reading.unit = scale::normalize::Unit::kg;
    reading.kg = reading.value;
    reading.stable = true;
    reading.at_ms = now;
    // The raw text is built from the same string, so "15010" gives `ST,GS,15010`, which the test
    // expects back in the answer.
    reading.raw = std::string("ST,GS,") + kg;
    reader_->test_deliver(device.id, reading);
  }

  // Shares the fixture's clock, so the reader measures age against the same time that
  // weighbridge_reads stamps on a reading. The Emit is empty: these tests look at answers, not at
  // events.
  std::shared_ptr<Reader> reader_ = std::make_shared<Reader>(Emit{}, clock_);
  kernel::States states_;
  // Built from `states_`, so it has to stay declared after it: members are constructed in the
  // order of their declaration.
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

// No scale is followed in this test, so every call ends in a refusal and the sentence tells how
// far it got. NO_WEIGHBRIDGE_SCALE means that the sign-in and PIN checks were passed; a PIN
// sentence means that the call stopped there.
TEST_F(LockScaleWeight, WhoMayLockAndThePinTheRulesAskFor) {
  const std::string no_scale(NO_WEIGHBRIDGE_SCALE);
  struct Case {
    const char* name;
    bool pin_to_lock;
    json args;
    std::string sentence;
  } cases[] = {
      {"rule off: no PIN needed", false, json::object(), no_scale},
      {"rule off: any PIN is ignored", false, {{"pin", "999999"}}, no_scale},
      {"rule on: no PIN", true, json::object(), std::string(ENTER_PIN)},
      {"rule on: null PIN", true, {{"pin", nullptr}}, std::string(ENTER_PIN)},
      {"rule on: empty PIN", true, {{"pin", ""}}, std::string(ENTER_PIN)},
      {"rule on: another person's PIN", true, {{"pin", "333333"}}, std::string(OWN_PIN)},
      {"rule on: a wrong PIN", true, {{"pin", "999999"}}, std::string(operators::kPinNotRight)},
      {"rule on: own PIN", true, {{"pin", "111111"}}, no_scale},
      {"prep role", false, {{"role", "prep"}}, std::string(NO_PREP_SCALE)},
      {"null role is the weighbridge", false, {{"role", nullptr}}, no_scale},
      {"unknown role", false, {{"role", "bench"}},
       "The console was given \"role\" as the text \"bench\", but it needs weighbridge or prep."},
  };
  // Asked before anyone signs in: the sign-in refusal has to come ahead of the missing scale,
  // which would otherwise be the answer to the same arguments.
  const kernel::Answer nobody = lock(json::object());
  EXPECT_EQ(nobody.sentence, operators::kSignInFirst);

  sign_in("op-ada");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule stays in the store between turns of the loop, so each case sets it on or off for
    // itself.
    pin_to_lock(c.pin_to_lock);
    const kernel::Answer answer = lock(c.args);
    ASSERT_FALSE(answer.ok) << answer.json;
    EXPECT_EQ(answer.sentence, c.sentence);
  }
}

TEST_F(LockScaleWeight, AnswersTheLockedWeightWithTheSignedInPerson) {
  sign_in("op-ada");
  pin_to_lock(true);
  weighbridge_reads("15010");
  const kernel::Answer answer = lock({{"pin", "111111"}, {"role", "weighbridge"}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const auto lock = json::parse(answer.json);
  ASSERT_EQ(reader_->test_locks().size(), 1u);
  // The reader's own record of the lock has to be, byte for byte, what the caller was given. The
  // id is then taken from the answer, since it is the one field the test can't know beforehand.
  EXPECT_EQ(answer.json, to_json(reader_->test_locks()[0].second).dump());
  const std::string id = lock["lock_id"];
  // Written out in full to fix the order and form of the fields: the weight as the number 15010.0,
  // the value as the text "15010". The offset is 0, as a single reading was delivered and the test
  // never moves the clock.
  EXPECT_EQ(answer.json, R"({"weight":15010.0,"unit":"kg","at":)" + std::to_string(operators_test::kStartSeconds) +
                             R"(,"offset_ms":0,"lock_id":")" + id +
                             R"(","value":"15010","value_unit":"kg","mode":"","raw":"ST,GS,15010",)"
                             R"("device_id":"truck","config_hash":"hash-truck","legal_for_trade":false,)"
                             R"("operator_id":"op-ada","indicator_tare":null,"indicator_gross":null})");
}

}  // namespace
}  // namespace serial
