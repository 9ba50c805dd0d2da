// The simulator's controls through the commands: views for anyone, changes for a Console Admin,
// arguments read before the access check, and the simulator's own sentences as answers.
#include "devices/simulator_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/temp_folder.h"
#include "devices/fixture.h"
#include "serial/reader.h"

namespace devices {
namespace {

using nlohmann::json;

// These are compared as text, so they fix the order of the keys and the writing of decimals as
// strings, not just the values.
constexpr const char* kDefaultControls = R"({"indicator":{"capacity":"60000","division":"10"},"send_gross_tare_net":false})";
constexpr const char* kFreshLive =
    R"({"zero_offset":"0","tare":null,"platform":"0","shown":"0","places":0,"state":"","stable":false,"net":false,)"
    R"("zero":false,"message":"","scenario":null,"running":false})";

class SimulatorCommands : public devices_test::AdminFixture {
 protected:
  // Two simulators and one ordinary serial scale are saved. The second simulator shows that a
  // change stays with its own id, and the wired scale stands for a saved device that is no
  // simulator.
  SimulatorCommands() {
    std::vector<scale::config::DeviceConfig> devices;
    for (const char* id : {"sim", "bench"}) {
      auto device = devices_test::serial_scale(id, id);
      device.connection = scale::config::Connection::simulator;
      devices.push_back(device);
    }
    devices.push_back(devices_test::serial_scale("wired", "Wired scale"));
    auto saved = scale::config::update_devices(*app_, [&](scale::config::DevicesConfig& document) {
      // The whole device list is replaced, so the tests do not depend on devices that may have
      // been there before.
      document.devices = devices;
      return util::ok();
    });
    EXPECT_TRUE(saved) << saved.error();
  }

  // The device's Live as the transport would leave it after a stable send of `platform` kg.
  void settle(const std::string& id, std::int64_t platform) {
    // Only the load and the stable flag are written. A zero offset or tare from an earlier key
    // press stays, and the weights expected later depend on that.
    reader_->simulator_live(id)->with([&](scale::simulator::Live& live) {
      live.platform = scale::simulator::Decimal::from_int(platform);
      live.stable = true;
    });
  }
  std::string message(const std::string& id) { return reader_->simulator_live(id)->copy().message; }

};

TEST_F(SimulatorCommands, ViewsNeedNoSignInAndMakeThePairWithDefaults) {
  EXPECT_EQ(answer("simulator_controls", {{"id", "sim"}}), kDefaultControls);
  EXPECT_EQ(answer("simulator_live", {{"id", "sim"}}), kFreshLive);
  // The switch is set directly in the reader and read back through the command, which shows that
  // both use the same pair and the view does not answer from a copy of its own.
  reader_->simulator_controls("sim")->with([](auto& c) { c.send_gross_tare_net = true; });
  EXPECT_EQ(answer("simulator_controls", {{"id", "sim"}}),
            R"({"indicator":{"capacity":"60000","division":"10"},"send_gross_tare_net":true})");
}

TEST_F(SimulatorCommands, AnyIdIsAnsweredAndGetsAPair) {
  // Not saved at all, saved but not a simulator, saved and never started.
  for (const char* id : {"ghost", "wired", "bench"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answer("simulator_controls", {{"id", id}}), kDefaultControls);
    EXPECT_EQ(answer("simulator_live", {{"id", id}}), kFreshLive);
  }
  sign_in_admin();
  // Even an id that was never saved can be changed, and the next two checks see the new capacity
  // both through the command and in the reader.
  EXPECT_EQ(answer("simulator_set", {{"id", "ghost"}, {"controls", {{"indicator", {{"capacity", "600"}, {"division", "1"}}}}}}),
            "null");
  EXPECT_EQ(answer("simulator_controls", {{"id", "ghost"}}),
            R"({"indicator":{"capacity":"600","division":"1"},"send_gross_tare_net":false})");
  EXPECT_EQ(reader_->simulator_controls("ghost")->copy().indicator.capacity.to_string(), "600");
  // A new pair starts out unstable, so the zero key is refused. It is the simulator that refuses,
  // not the command for being given a wired scale.
  EXPECT_EQ(answer("simulator_key", {{"id", "wired"}, {"key", "zero"}}), R"("Zero refused: the weight is not stable.")");
}

TEST_F(SimulatorCommands, IdsOfNoSavedDeviceHoldABoundedNumberOfPairs) {
  sign_in_admin();
  // Asking for the controls is enough to make a pair, so this loop uses up the whole allowance for
  // unsaved ids and each request within it must still succeed.
  for (std::size_t k = 0; k < kUnsavedSimulators; ++k) {
    ASSERT_EQ(answer("simulator_controls", {{"id", "ghost-" + std::to_string(k)}}), kDefaultControls) << k;
  }
  // The expected sentence is dumped as JSON because answer() gives refusals in that form, with the
  // quotes around them.
  const std::string refused = json(fmt::format(kTooManyUnsaved, kUnsavedSimulators)).dump();
  // Each command could be the first to ask for an id's pair, so each has to respect the limit, the
  // two views included.
  for (const auto& [command, extra] : std::vector<std::pair<std::string, json>>{
           {"simulator_controls", json::object()},
           {"simulator_live", json::object()},
           {"simulator_set", {{"controls", {{"indicator", {{"capacity", "600"}, {"division", "1"}}}}}}},
           {"simulator_key", {{"key", "zero"}}},
           {"simulator_preset_tare", {{"tare", "100"}}},
           {"simulator_scenario", {{"scenario", {{"kind", "visit"}, {"weight", "50000"}}}}},
       }) {
    SCOPED_TRACE(command);
    json args = extra;
    args["id"] = "one-too-many";
    EXPECT_EQ(answer(command, args), refused);
  }
  // Ids that hold a pair keep it, and saved devices are never refused.
  EXPECT_EQ(answer("simulator_preset_tare", {{"id", "ghost-0"}, {"tare", "100"}}),
            R"("Tare entered: 100 kg; the indicator shows NET (gross less 100 kg).")");
  // The saved devices are first asked for here, after the limit is reached, so their pairs do not
  // count towards it. The wired scale shows that being saved is what matters, not being a
  // simulator.
  for (const char* id : {"sim", "bench", "wired"}) EXPECT_EQ(answer("simulator_controls", {{"id", id}}), kDefaultControls) << id;
}

TEST_F(SimulatorCommands, ChangesNeedAConsoleAdmin) {
  add_person("op-bo", "Bo", operators::OperatorRole::operator_, "222222");
  // A known message is planted first. A zero key that got through would replace it with its own
  // sentence, so finding it unchanged later shows that the key did nothing.
  reader_->simulator_live("sim")->with(
      [](scale::simulator::Live& live) { live.message = "Tare cleared; the indicator shows GROSS."; });
  const std::string only_admin = R"("Only a Console Admin can do this. Ask them to sign in.")";
  EXPECT_EQ(answer("simulator_key", {{"id", "sim"}, {"key", "zero"}}), R"("Sign in first.")");
  sign_in("op-bo");
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"simulator_set", {{"id", "sim"}, {"controls", {{"indicator", {{"capacity", "600"}, {"division", "1"}}}}}}},
      {"simulator_key", {{"id", "sim"}, {"key", "zero"}}},
      {"simulator_preset_tare", {{"id", "sim"}, {"tare", "100"}}},
      {"simulator_scenario", {{"id", "sim"}, {"scenario", {{"kind", "visit"}, {"weight", "50000"}}}}},
  };
  // The arguments are all readable and the operator is signed in, so the role is the only ground
  // left for a refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(answer(c.command, c.args), only_admin);
  }
  EXPECT_EQ(answer("simulator_controls", {{"id", "sim"}}), kDefaultControls);
  // The live state is checked field by field because the scenario, the tare and the zero offset
  // would each be set by a different command.
  const auto live = reader_->simulator_live("sim")->copy();
  EXPECT_EQ(live.message, "Tare cleared; the indicator shows GROSS.");
  EXPECT_FALSE(live.scenario);
  EXPECT_FALSE(live.tare);
  EXPECT_TRUE(live.zero_offset.is_zero());
}

// Nobody signs in during this test. If access were checked first, the commands that make changes
// would answer with the request to sign in instead of naming the argument.
TEST_F(SimulatorCommands, UnreadableArgumentsComeBeforeTheAccessCheck) {
  // The cases cover an unknown key, numbers where a decimal must come as text, a scenario without
  // its weight, a negative wait, controls without the indicator and a missing id. The last field
  // is the argument that the sentence has to name.
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"simulator_key", {{"id", "sim"}, {"key", "print"}}, "key"},
      {"simulator_preset_tare", {{"id", "sim"}, {"tare", 15003}}, "tare"},
      {"simulator_scenario", {{"id", "sim"}, {"scenario", {{"kind", "visit"}}}}, "scenario"},
      {"simulator_scenario", {{"id", "sim"}, {"scenario", {{"kind", "visit"}, {"weight", "1"}, {"wait_ms", -1}}}},
       "scenario"},
      {"simulator_set", {{"id", "sim"}, {"controls", {{"send_gross_tare_net", true}}}}, "controls"},
      {"simulator_set", {{"id", "sim"}, {"controls", {{"indicator", {{"capacity", 600}, {"division", "1"}}}}}},
       "controls"},
      {"simulator_controls", json::object(), "id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto answered = call(c.command, c.args);
    ASSERT_FALSE(answered.ok);
    // Only the opening and the quoted argument name are checked, which leaves the rest of the
    // wording free to change.
    EXPECT_TRUE(answered.sentence.starts_with("The console ") &&
                answered.sentence.find(std::string("\"") + c.key + "\"") != std::string::npos)
        << answered.sentence;
  }
}

TEST_F(SimulatorCommands, KeysPresetTareAndScenariosAnswerTheSimulatorsSentences) {
  sign_in_admin();
  EXPECT_EQ(answer("simulator_key", {{"id", "sim"}, {"key", "zero"}}), R"("Zero refused: the weight is not stable.")");
  // A refusal also becomes the message in the live view, so the display and the caller are told
  // the same.
  EXPECT_EQ(json::parse(answer("simulator_live", {{"id", "sim"}}))["message"], "Zero refused: the weight is not stable.");

  // With 20 kg on the platform and a stable weight, the zero key takes the 20 kg off. The weight
  // is then 20 - 20 = 0, so the tare key that follows finds nothing to take.
  settle("sim", 20);
  EXPECT_EQ(answer("simulator_key", {{"id", "sim"}, {"key", "zero"}}), R"("Zero set (20 kg taken off).")");
  EXPECT_EQ(answer("simulator_key", {{"id", "sim"}, {"key", "tare"}}), R"("Tare refused: there is nothing on the platform.")");
  // The earlier zero still applies: 5020 - 20 = 5000 kg is what the tare key takes.
  settle("sim", 5020);
  EXPECT_EQ(answer("simulator_key", {{"id", "sim"}, {"key", "tare"}}),
            R"("Tare taken: 5000 kg; the indicator now shows NET.")");
  EXPECT_EQ(answer("simulator_key", {{"id", "sim"}, {"key", "clear_tare"}}), R"("Tare cleared; the indicator shows GROSS.")");

  // An entered tare is rounded to the division. With the default division of 10, 15003 becomes
  // 15000.
  EXPECT_EQ(answer("simulator_preset_tare", {{"id", "sim"}, {"tare", "15003"}}),
            R"("Tare entered: 15000 kg; the indicator shows NET (gross less 15000 kg).")");
  // Exponent notation is accepted: 7e4 is read as 70000, which is above the default capacity of
  // 60000.
  EXPECT_EQ(answer("simulator_preset_tare", {{"id", "sim"}, {"tare", "7e4"}}),
            R"("Tare refused: 70000 kg is more than Max (60000 kg).")");
  EXPECT_EQ(message("sim"), "Tare refused: 70000 kg is more than Max (60000 kg).");
  EXPECT_EQ(answer("simulator_preset_tare", {{"id", "sim"}, {"tare", "0"}}),
            R"("Enter the empty vehicle's weight (more than 0 kg).")");

  EXPECT_EQ(answer("simulator_scenario", {{"id", "sim"}, {"scenario", {{"kind", "visit"}, {"weight", "50000"}}}}),
            R"("The platform reads 0, then the load goes on and settles at 50000 kg")");
  EXPECT_EQ(json::parse(answer("simulator_live", {{"id", "sim"}}))["scenario"],
            "The platform reads 0, then the load goes on and settles at 50000 kg");
  // An unknown kind of scenario can be read as an argument, unlike an unknown key, so the refusal
  // comes from the simulator. The check after it shows that the scenario set before stays in
  // place.
  EXPECT_EQ(answer("simulator_scenario", {{"id", "sim"}, {"scenario", {{"kind", "juggle"}, {"weight", "1"}}}}),
            R"("There is no scenario called juggle.")");
  EXPECT_EQ(reader_->simulator_live("sim")->copy().scenario,
            "The platform reads 0, then the load goes on and settles at 50000 kg");
}

TEST_F(SimulatorCommands, SetReplacesTheWholeControls) {
  sign_in_admin();
  // The switch is left out here and reads back as false, while the indicator must be given.
  EXPECT_EQ(answer("simulator_set", {{"id", "bench"},
                                     {"controls", {{"indicator", {{"capacity", "600"}, {"division", "0.001"}}}}}}),
            "null");
  EXPECT_EQ(answer("simulator_controls", {{"id", "bench"}}),
            R"({"indicator":{"capacity":"600","division":"0.001"},"send_gross_tare_net":false})");
  // Controls may also come as an array with the values by position: the indicator as capacity and
  // division, then the switch.
  EXPECT_EQ(answer("simulator_set", {{"id", "bench"}, {"controls", json::array({json::array({"30", "0.5"}), true})}}),
            "null");
  EXPECT_EQ(answer("simulator_controls", {{"id", "bench"}}),
            R"({"indicator":{"capacity":"30","division":"0.5"},"send_gross_tare_net":true})");
  // The whole Controls is replaced: a switch left out is off again.
  EXPECT_EQ(answer("simulator_set", {{"id", "bench"}, {"controls", json::array({json::array({"3e1", "0.5"})})}}),
            "null");
  EXPECT_EQ(answer("simulator_controls", {{"id", "bench"}}),
            R"({"indicator":{"capacity":"30","division":"0.5"},"send_gross_tare_net":false})");
  // All the changes went to the other simulator, so this one still has its defaults.
  EXPECT_EQ(answer("simulator_controls", {{"id", "sim"}}), kDefaultControls);
}

}  // namespace
}  // namespace devices
