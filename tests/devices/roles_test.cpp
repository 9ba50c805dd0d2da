// The scale of each weighing screen: the saved default (a settings change), the list of scales a
// screen may weigh with and a signed-in person's choice for the rest of the run.
#include "devices/roles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/fixture.h"

namespace devices {
namespace {

using devices_test::HardwareFixture;
using nlohmann::json;

TEST(ScaleRangeText, ShowsMaximumAndIntervalWithoutTrailingZeros) {
  // Zeros are cut only after the decimal point: "60000.00" gives 60000 and "0.50" gives 0.5, but
  // 60000 keeps its own. A limit of zero is still shown, and min alone gives an empty text.
  const struct {
    const char* name;
    json legal;
    std::optional<const char*> unit;
    std::string text;
  } cases[] = {
      {"both", {{"max", "60000"}, {"e", "20"}}, "kg", "Max 60000 kg \u00B7 e 20 kg"},
      {"maximum only, no unit", {{"max", "60000.00"}}, std::nullopt, "Max 60000 kg"},
      {"interval only, grams", {{"e", "0.50"}}, "g", "e 0.5 g"},
      {"a zero", {{"max", "0.000"}}, "t", "Max 0 t"},
      {"minimum only", {{"min", "400"}}, "kg", ""},
      {"neither", json::object(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json device = {{"id", "s"}, {"name", "S"}, {"connection", "simulator"}, {"legal", c.legal}};
    // The unit key is left out altogether when the case has none. That is how "maximum only, no
    // unit" shows kg as the fallback.
    if (c.unit) device["unit"] = *c.unit;
    EXPECT_EQ(scale_range_text(HardwareFixture::device_of(device)), c.text);
  }
}

TEST(DeviceAuditValue, HoldsTheNameAndTheProtectedView) {
  const auto device = HardwareFixture::device_of({{"id", "s"}, {"name", "Bridge"}, {"connection", "simulator"}});
  // The audit value has just these two keys, and the settings are the device's protected view, not
  // its full form.
  EXPECT_EQ(device_audit_value(device), json({{"name", "Bridge"}, {"settings", device.protected_view()}}));
}

// Starts each test with seven devices: weighbridge scales and weigh scales, one of each switched
// off, plus a printer and a generic display that may not weigh. The weighbridge defaults to
// "bridge" and prep has no scale of its own, so prep begins on the fallback.
class ScaleRoles : public HardwareFixture {
 protected:
  void SetUp() override {
    json disabled = weigh_scale("bench-off", "Old bench");
    disabled["enabled"] = false;
    json disabled_bridge = simulator_scale("bridge-off", "Old bridge");
    disabled_bridge["enabled"] = false;
    json bridge = simulator_scale("bridge", "Bridge");
    // Only this scale gets legal limits, so its range text is filled while that of bridge-2 is
    // empty.
    bridge["legal"] = {{"max", "60000"}, {"e", "20"}};
    write_devices({.devices = {device_of(bridge), device_of(simulator_scale("bridge-2", "Bridge two")),
                               device_of(weigh_scale("bench")), device_of(disabled), device_of(printer_device("p")),
                               device_of(serial_device("g", "Display", "generic", "/dev/ttyS4")),
                               device_of(disabled_bridge)},
                   .primary_scale = "bridge"});
  }
  // Reads the offered ids afresh from the saved settings, in list order, so a test can change the
  // settings and ask again.
  std::vector<std::string> ids(serial::Role role) {
    std::vector<std::string> out;
    for (const auto& choice : scale_choices_for(*app_, role)) out.push_back(choice.id);
    return out;
  }
  // The ids of the choices marked as the saved default.
  std::vector<std::string> defaults(serial::Role role) {
    std::vector<std::string> out;
    for (const auto& choice : scale_choices_for(*app_, role)) {
      if (choice.is_default) out.push_back(choice.id);
    }
    return out;
  }
  // Takes the arguments by value and sets the reason itself, overwriting any given one. A test of
  // an empty reason therefore has to go through call directly.
  kernel::Answer set_primary(json args) {
    args["reason"] = "moved";
    return call("device_set_primary", args);
  }
};

TEST_F(ScaleRoles, SetPrimaryRefusesWhatCannotWeighAndRecordsTheChange) {
  sign_in(devices_test::kAdmin);
  // The printer and the generic display exist but are the wrong type, which gets a different
  // sentence from an id that is not found.
  EXPECT_EQ(set_primary({{"id", "p"}}).sentence, "Only a weighbridge or a weigh scale can weigh for a screen.");
  EXPECT_EQ(set_primary({{"id", "g"}}).sentence, "Only a weighbridge or a weigh scale can weigh for a screen.");
  EXPECT_EQ(set_primary({{"id", "nope"}}).sentence, "That hardware entry was not found.");
  // The id is valid here, so the refusal can only come from the empty reason.
  EXPECT_EQ(call("device_set_primary", {{"id", "bridge"}, {"reason", ""}}).sentence, operators::kSayWhy);

  ASSERT_TRUE(set_primary({{"id", "bridge"}, {"role", "prep"}}).ok);  // a weighbridge scale may serve prep
  EXPECT_EQ(saved().prep_scale, "bridge");
  auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.prep_scale_changed");
  EXPECT_EQ(entry.target, "bridge");
  // Prep had no saved scale before this change, so there is no old value, even though the screen
  // was falling back to "bridge".
  EXPECT_EQ(entry.old_value, std::nullopt);

  // Leaving out the id clears the role. The audit entry then has no target, and the cleared id
  // survives only as its old value.
  ASSERT_TRUE(set_primary({{"role", "prep"}}).ok);  // cleared: prep falls back to the weighbridge's scale
  EXPECT_EQ(saved().prep_scale, std::nullopt);
  entry = audit_entries().back();
  EXPECT_EQ(entry.target, std::nullopt);
  EXPECT_EQ(entry.old_value, json("bridge"));

  // Without a role the change applies to the weighbridge. Prep was cleared just above, so it falls
  // back and both screens must now follow bench-off.
  ASSERT_TRUE(set_primary({{"id", "bench-off"}}).ok);  // a switched-off weigh scale may be set
  entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.weighing_scale_changed");
  EXPECT_EQ(entry.old_value, json("bridge"));
  EXPECT_EQ(reader_->followed(serial::Role::weighbridge), "bench-off");
  EXPECT_EQ(reader_->followed(serial::Role::prep), "bench-off");
  // rfind with position 0 can match only at the start, so a result of 0 means the sentence begins
  // with this text. The rest of the wording is left open.
  EXPECT_EQ(call("device_set_primary", {{"role", "bench"}, {"reason", "x"}}).sentence.rfind(
                "The console was given \"role\" as the text \"bench\"", 0),
            0u);
}

TEST_F(ScaleRoles, TheListsFollowTheRulesOfEachScreen) {
  using Ids = std::vector<std::string>;
  using Id = std::optional<std::string>;
  // The weighbridge is offered just the switched-on weighbridge scales, so a weigh scale saved as
  // its default is neither added nor marked. Prep is offered the switched-on weigh scales plus its
  // own saved or fallback scale, if that is switched on. With primary "bridge" and no prep scale,
  // prep gets bridge and bench, with bridge as default; once prep is set to bench, bridge drops
  // out.
  const struct {
    const char* name;
    Id primary, prep;
    Ids weighbridge, weighbridge_default, prep_list, prep_default;
  } cases[] = {
      {"prep falls back to the weighbridge scale", "bridge", std::nullopt, {"bridge", "bridge-2"}, {"bridge"},
       {"bridge", "bench"}, {"bridge"}},
      {"prep has its own weigh scale", "bridge", "bench", {"bridge", "bridge-2"}, {"bridge"}, {"bench"}, {"bench"}},
      {"a weighbridge scale saved for prep", "bridge", "bridge-2", {"bridge", "bridge-2"}, {"bridge"},
       {"bridge-2", "bench"}, {"bridge-2"}},
      {"a weigh scale saved for the weighbridge", "bench", std::nullopt, {"bridge", "bridge-2"}, {}, {"bench"},
       {"bench"}},
      {"a switched-off weighbridge default", "bridge-off", std::nullopt, {"bridge", "bridge-2"}, {}, {"bench"}, {}},
      {"a switched-off prep default", "bridge", "bench-off", {"bridge", "bridge-2"}, {"bridge"}, {"bench"}, {}},
      {"nothing saved for either", std::nullopt, std::nullopt, {"bridge", "bridge-2"}, {}, {"bench"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the saved devices and replaces both roles, so no case inherits a role from the
    // one before.
    auto devices = saved();
    devices.primary_scale = c.primary;
    devices.prep_scale = c.prep;
    write_devices(devices);
    EXPECT_EQ(ids(serial::Role::weighbridge), c.weighbridge);
    EXPECT_EQ(defaults(serial::Role::weighbridge), c.weighbridge_default);
    EXPECT_EQ(ids(serial::Role::prep), c.prep_list);
    EXPECT_EQ(defaults(serial::Role::prep), c.prep_default);
  }
  sign_in(devices_test::kAdmin);
  // The last case left both roles empty. With bench saved for prep, bridge is no longer its
  // fallback and is refused, and bench-off is refused because it is switched off.
  ASSERT_TRUE(set_primary({{"id", "bench"}, {"role", "prep"}}).ok);
  EXPECT_EQ(call("choose_scale", {{"role", "prep"}, {"id", "bridge"}}).sentence,
            "That scale can't weigh for this screen.");
  EXPECT_EQ(call("choose_scale", {{"role", "prep"}, {"id", "bench-off"}}).sentence,
            "That scale can't weigh for this screen.");
}

TEST_F(ScaleRoles, SettingTheSameScaleAgainIsRecordedAgain) {
  sign_in(devices_test::kAdmin);
  // SetUp already saved "bridge", so nothing changes in value, yet an entry is written with the
  // same id as target and old value. The new value stays empty because the target carries the new
  // id.
  ASSERT_TRUE(set_primary({{"id", "bridge"}}).ok);
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.weighing_scale_changed");
  EXPECT_EQ(entry.target, "bridge");
  EXPECT_EQ(entry.old_value, json("bridge"));
  EXPECT_EQ(entry.new_value, std::nullopt);
  EXPECT_EQ(entry.reason, "moved");
}

// Uses the hardware fixture without the devices that ScaleRoles writes, for the answers when no
// scale exists.
class NothingSaved : public HardwareFixture {};

TEST_F(NothingSaved, SetPrimaryOfAnUnknownIdIsNotFound) {
  sign_in(devices_test::kAdmin);
  EXPECT_EQ(call("device_set_primary", {{"id", "nope"}, {"reason", "x"}}).sentence,
            "That hardware entry was not found.");
  EXPECT_EQ(saved().primary_scale, std::nullopt);
}

TEST_F(NothingSaved, NoScaleIsOfferedOrCanBeChosen) {
  // An empty list is still a successful answer, and it needs no sign-in.
  EXPECT_EQ(call("scale_choices", {{"role", "prep"}}).json, "[]");
  sign_in(devices_test::kOperator);
  EXPECT_EQ(call("choose_scale", {{"role", "weighbridge"}, {"id", "bridge"}}).sentence,
            "That scale can't weigh for this screen.");
  // A refused choice must leave the followed scale untouched, here still unset.
  EXPECT_EQ(reader_->followed(serial::Role::weighbridge), std::nullopt);
}

TEST_F(ScaleRoles, ChoicesAnswerSignedOutWithRangeAndFlags) {
  auto answer = call("scale_choices", {{"role", "weighbridge"}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // Neither row is marked chosen: being the saved default does not by itself count as a choice.
  // The two flags are separate.
  EXPECT_EQ(answer.json,
            R"([{"id":"bridge","name":"Bridge","device_type":"scale","range":"Max 60000 kg · e 20 kg","chosen":false,)"
            R"("default":true,"connected":false},{"id":"bridge-2","name":"Bridge two","device_type":"scale","range":"",)"
            R"("chosen":false,"default":false,"connected":false}])");
  // The role is required; without it the call fails instead of assuming the weighbridge, unlike
  // device_set_primary.
  EXPECT_FALSE(call("scale_choices", {}).ok);
  EXPECT_EQ(call("choose_scale", {{"role", "weighbridge"}, {"id", "bridge-2"}}).sentence, "Sign in first.");
}

TEST_F(ScaleRoles, ChoosingChangesOnlyWhatTheScreenFollowsUntilTheNextSave) {
  sign_in(devices_test::kOperator);
  // Points the screen at "bridge" directly, so that choosing the same scale next is a repeat and
  // the audit count can be compared.
  reader_->set_followed(serial::Role::weighbridge, "bridge");
  const auto before = audit_entries().size();
  ASSERT_TRUE(call("choose_scale", {{"role", "weighbridge"}, {"id", "bridge"}}).ok);
  EXPECT_EQ(audit_entries().size(), before);  // already followed: nothing written

  ASSERT_TRUE(call("choose_scale", {{"role", "weighbridge"}, {"id", "bridge-2"}}).ok);
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "scale.chosen");
  // The target is the newly chosen scale, the old value the one followed before, and the new value
  // only tells which screen it was.
  EXPECT_EQ(entry.target, "bridge-2");
  EXPECT_EQ(entry.old_value, json("bridge"));
  EXPECT_EQ(entry.new_value, json({{"role", "weighbridge"}}));
  EXPECT_EQ(entry.actor_id, devices_test::kOperator);
  EXPECT_EQ(entry.reason, std::nullopt);
  const auto choices = scale_choices_for(*app_, serial::Role::weighbridge);
  // The choice moves the chosen flag to bridge-2 at index 1, while bridge at index 0 stays the
  // default and the saved settings keep it.
  EXPECT_TRUE(choices[1].chosen);
  EXPECT_TRUE(choices[0].is_default);
  EXPECT_EQ(saved().primary_scale, "bridge");
  EXPECT_EQ(call("choose_scale", {{"role", "weighbridge"}, {"id", "bench"}}).sentence,
            "That scale can't weigh for this screen.");
  EXPECT_EQ(call("choose_scale", {{"role", "weighbridge"}, {"id", "p"}}).sentence,
            "That scale can't weigh for this screen.");

  sign_in(devices_test::kAdmin);
  // Saving a device points the screens back at the saved scales. The person's choice of bridge-2
  // ends here, although the save only renamed that device.
  ASSERT_TRUE(call("device_save", {{"device", simulator_scale("bridge-2", "Renamed")}, {"reason", ""}}).ok);
  EXPECT_EQ(reader_->followed(serial::Role::weighbridge), "bridge");
}

TEST_F(ScaleRoles, ConnectedOnceTheRunningScaleIsRead) {
  EXPECT_FALSE(scale_choices_for(*app_, serial::Role::weighbridge)[0].connected);  // not running
  sign_in(devices_test::kAdmin);
  ASSERT_TRUE(call("device_connect", {{"id", "bridge"}}).ok);
  bool connected = false;
  // A successful device_connect does not mean the scale has been read yet, so the flag is asked
  // for again until it turns true.
  for (int i = 0; i < 3000 && !connected; ++i) {  // polls the device thread, at most about 30 s
    connected = scale_choices_for(*app_, serial::Role::weighbridge)[0].connected;
    if (!connected) ::usleep(10'000);
  }
  EXPECT_TRUE(connected);
  // bridge-2 was never started, so its flag must stay false: connected belongs to each scale, not
  // to the screen.
  EXPECT_FALSE(scale_choices_for(*app_, serial::Role::weighbridge)[1].connected);
}

}  // namespace
}  // namespace devices
