// JSON of the simulator's settings, controls, live state, keys and scenario figures.
#include "scale/simulator_json.h"

#include <gtest/gtest.h>

#include <string>

#include "json/write.h"

namespace scale::simulator {
namespace {

// The parse result is dereferenced without a check, so pass only literals that are known to be
// valid decimals.
Decimal dec(const char* text) { return *Decimal::parse(text); }

template <class T>
util::Result<T> read(const std::string& text) {
  // Syntax errors and wrong types both come back in the Result, which lets the refusal tests read
  // their message from error().
  return json::read_text<T>(text);
}

TEST(SimulatorSettingsJson, OlderFrameFormatKeysAreIgnored) {
  // Inside the raw string, \r\n stays as backslash escapes for the JSON reader to decode. The keys
  // preset, poll_command and custom_format have no counterpart in the checks below: they must be
  // skipped without an error, so that settings which still hold them load.
  const auto settings = read<SimulatorConfig>(
      R"({"preset": "dini", "interval_ms": 50, "poll_command": {"text": "P\r\n", "every_ms": 200},)"
      R"( "seed": 7, "custom_format": "S+DDDDDD", "indicator": {"capacity": "600", "division": "0.001"}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->interval_ms, 50u);
  EXPECT_EQ(settings->seed, 7u);
  ASSERT_TRUE(settings->indicator);
  EXPECT_EQ(settings->indicator->capacity.to_string(), "600");
  EXPECT_EQ(settings->indicator->division.to_string(), "0.001");
}

TEST(SimulatorSettingsJson, DefaultsAndRefusals) {
  // A missing indicator and an explicit null mean the same, and the other members fall back to
  // their defaults.
  for (const char* text : {"{}", R"({"indicator": null})"}) {
    SCOPED_TRACE(text);
    const auto settings = read<SimulatorConfig>(text);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, SimulatorConfig{});
  }
  // Null is fine for the indicator but refused for interval_ms. Capacity and division must be
  // strings, so the number 600 fails although "600" passes. The 29-digit capacity does parse as a
  // decimal and is above 0, and is refused by a separate size check.
  struct Case {
    const char* text;
    const char* error;
  } refusals[] = {
      {R"({"indicator": {"capacity": 600, "division": "0.001"}})",
       "invalid type: integer `600`, expected a decimal number as a string"},
      {R"({"indicator": {"capacity": "600"}})", "missing field `division`"},
      {R"({"indicator": {"capacity": "abc", "division": "1"}})", "`abc` is not a decimal number"},
      {R"({"indicator": {"capacity": "0", "division": "10"}})",
       "the indicator's capacity and division must both be above 0"},
      {R"({"indicator": {"capacity": "60000", "division": "-10"}})",
       "the indicator's capacity and division must both be above 0"},
      {R"({"indicator": {"capacity": "79228162514264337593543950335", "division": "1"}})",
       "the indicator's capacity and division are too large for the simulator"},
      {R"({"interval_ms": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"seed": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"interval_ms": null})", "invalid type: null, expected u64"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.text);
    const auto settings = read<SimulatorConfig>(c.text);
    ASSERT_FALSE(settings);
    // Only a part of the message is compared, so text around it, if there is any, does not matter
    // to the test.
    EXPECT_NE(settings.error().find(c.error), std::string::npos) << settings.error();
  }
}

TEST(SimulatorSettingsJson, WrittenWithSortedKeysAndEveryDigit) {
  // Settings come out in alphabetical key order, whereas the live state further down keeps its
  // declared order.
  EXPECT_EQ(settings_value(SimulatorConfig{}).dump(), R"({"indicator":null,"interval_ms":100,"seed":24301})");
  // The two decimals show what writing does to digits: "600.000" keeps its trailing zeros, while
  // "1e-3" loses its exponent and is written as "0.001".
  const SimulatorConfig settings{50, 7, Indicator{dec("600.000"), dec("1e-3")}};
  EXPECT_EQ(settings_value(settings).dump(),
            R"({"indicator":{"capacity":"600.000","division":"0.001"},"interval_ms":50,"seed":7})");
  // Reading the written text back must give equal settings, so saving and loading loses nothing.
  const auto back = read<SimulatorConfig>(settings_value(settings).dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, settings);
}

TEST(SimulatorControlsJson, ObjectAndArrayForms) {
  // In the array form position replaces the key: first the indicator, then the optional switch,
  // and inside the indicator capacity before division. A switch left out reads as false, and the
  // unknown key "x" is skipped. Exponents are resolved on reading: "6e4" becomes 60000 and "1E1"
  // becomes 10.
  struct Case {
    const char* text;
    const char* capacity;
    const char* division;
    bool switch_on;
  } cases[] = {
      {R"({"indicator": {"capacity": "600", "division": "0.001"}})", "600", "0.001", false},
      {R"({"indicator": {"capacity": "600", "division": "0.001"}, "send_gross_tare_net": true, "x": 1})", "600",
       "0.001", true},
      {R"([{"capacity": "600", "division": "0.001"}, true])", "600", "0.001", true},
      {R"([["60000", "10"]])", "60000", "10", false},
      {R"({"indicator": ["6e4", "1E1"]})", "60000", "10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto controls = read<Controls>(c.text);
    ASSERT_TRUE(controls) << controls.error();
    EXPECT_EQ(controls->indicator.capacity.to_string(), c.capacity);
    EXPECT_EQ(controls->indicator.division.to_string(), c.division);
    EXPECT_EQ(controls->send_gross_tare_net, c.switch_on);
  }
  // The outer array may hold one or two elements because the switch is optional, but an indicator
  // array needs exactly two. That is why one element is too short and three are too many there,
  // each reported with the length found.
  struct Refusal {
    const char* text;
    const char* error;
  } refusals[] = {
      {R"({"send_gross_tare_net": true})", "missing field `indicator`"},
      {"[]", "invalid length 0, expected struct Controls with 1 or 2 elements"},
      {R"([["600"]])", "invalid length 1, expected struct Indicator with 2 elements"},
      {R"([["600", "1", "2"]])", "invalid length 3, expected struct Indicator with 2 elements"},
      {R"({"indicator": {"capacity": "600", "division": 0.001}})", "expected a decimal number as a string"},
      {R"({"indicator": {"capacity": "600", "division": "0.001"}, "send_gross_tare_net": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.text);
    const auto controls = read<Controls>(c.text);
    ASSERT_FALSE(controls);
    EXPECT_NE(controls.error().find(c.error), std::string::npos) << controls.error();
  }
}

TEST(SimulatorControlsJson, Written) {
  // These defaults matter beyond this test: the scenario tests use a default Controls as their
  // weighbridge and count on its division of 10.
  EXPECT_EQ(json::compact(to_json(Controls{})),
            R"({"indicator":{"capacity":"60000","division":"10"},"send_gross_tare_net":false})");
  EXPECT_EQ(json::compact(to_json(Controls{Indicator{dec("600"), dec("0.005")}, true})),
            R"({"indicator":{"capacity":"600","division":"0.005"},"send_gross_tare_net":true})");
}

TEST(SimulatorLiveJson, KeysInDeclaredOrderAndInternalsLeftOut) {
  // Decimals are written as strings to keep their digits, while places is a plain number. Tare and
  // scenario are null until they are set.
  EXPECT_EQ(json::compact(to_json(Live{})),
            R"({"zero_offset":"0","tare":null,"platform":"0","shown":"0","places":0,"state":"","stable":false,)"
            R"("net":false,"zero":false,"message":"","scenario":null,"running":false})");
  Live live;
  live.zero_offset = dec("0.005");
  live.tare = dec("2.500");
  live.platform = dec("12.5031");
  live.shown = dec("10.005");
  live.places = 3;
  live.state = "weight";
  live.stable = true;
  live.net = true;
  live.message = "Tare taken: 2.500 kg; the indicator now shows NET.";
  live.scenario = "The load comes off and the platform reads 0";
  live.running = true;
  // The step is added only to prove that it does not show up: the expected text below has no key
  // for steps, nor for the time the step started.
  live.steps.push_back(Phase{dec("0"), Motion::Approach, std::nullopt});
  EXPECT_EQ(json::compact(to_json(live)),
            R"({"zero_offset":"0.005","tare":"2.500","platform":"12.5031","shown":"10.005","places":3,)"
            R"("state":"weight","stable":true,"net":true,"zero":false,)"
            R"("message":"Tare taken: 2.500 kg; the indicator now shows NET.",)"
            R"("scenario":"The load comes off and the platform reads 0","running":true})");
}

TEST(SimulatorKeyJson, TheThreeTexts) {
  struct Case {
    const char* text;
    Key key;
  } cases[] = {{R"("zero")", Key::Zero}, {R"("tare")", Key::Tare}, {R"("clear_tare")", Key::ClearTare}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto key = read<Key>(c.text);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.key);
  }
  // Matching is case sensitive, so "Zero" fails. The last two texts are a bare JSON number and
  // null, which are refused because a key must be a string.
  for (const char* text : {R"("Zero")", R"("print")", "1", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read<Key>(text));
  }
  // The loop only proves the refusal. This line also checks that the message names the text that
  // was sent.
  EXPECT_NE(read<Key>(R"("print")").error().find("unknown variant `print`"), std::string::npos);
}

TEST(SimulatorScenarioJson, FiguresWithDefaults) {
  auto input = read<ScenarioInput>(R"({"kind": "visit", "weight": "50000", "note": "ignored"})");
  ASSERT_TRUE(input) << input.error();
  // The kind is kept as plain text here. Whether such a scenario exists is decided later by
  // scenario(), which refuses unknown kinds.
  EXPECT_EQ(input->kind, "visit");
  EXPECT_EQ(input->weight.to_string(), "50000");
  // Figures that were not sent read as zero, so a sender needs to give only kind and weight. The
  // unknown "note" is skipped.
  EXPECT_TRUE(input->bolt.is_zero());
  EXPECT_TRUE(input->person.is_zero());
  EXPECT_TRUE(input->empty.is_zero());
  EXPECT_EQ(input->wait_ms, 0u);

  // The second reading replaces the first result whole, so no figure of the visit can leak into
  // these checks.
  input = read<ScenarioInput>(
      R"({"kind": "steps_off", "weight": "402.5", "bolt": "25", "person": "7e1", "wait_ms": 8000, "empty": "2.5"})");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->weight.to_string(), "402.5");
  EXPECT_EQ(input->bolt.to_string(), "25");
  EXPECT_EQ(input->person.to_string(), "70");
  EXPECT_EQ(input->wait_ms, 8000u);
  EXPECT_EQ(input->empty.to_string(), "2.5");

  // Kind and weight have no default and must be present. The wait must be a whole number from 0
  // up, which rules out both -1 and 1.5, and a decimal comma is not accepted in a weight.
  struct Refusal {
    const char* text;
    const char* error;
  } refusals[] = {
      {R"({"weight": "50000"})", "missing field `kind`"},
      {R"({"kind": "visit"})", "missing field `weight`"},
      {R"({"kind": "visit", "weight": 50000})", "expected a decimal number as a string"},
      {R"({"kind": "visit", "weight": "50000", "wait_ms": -1})", "expected u64"},
      {R"({"kind": "visit", "weight": "50000", "wait_ms": 1.5})", "expected u64"},
      {R"({"kind": "visit", "weight": "50000", "bolt": "1,5"})", "`1,5` is not a decimal number"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.text);
    const auto refused = read<ScenarioInput>(c.text);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace scale::simulator
