// The device commands through the hardware-test program's doors: one call per run (--call) and the
// bridge (--serve), where a saved simulator scale is connected and its raw monitor fills. The
// console program shows that the device checks answer before the sign-in check, and that the
// views answer with nobody signed in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

using nlohmann::json;

// One field holds either the answer or the sentence, so a test can compare `out` directly and look
// at the exit code where the difference matters.
struct Outcome {
  int exit_code = -1;
  std::string out;  // the answer (exit 0) or the sentence (exit 1), without the last line feed
};

// The answer from standard output (exit 0), or the sentence: the last line of the error stream.
Outcome call(const char* program, const std::filesystem::path& data, const std::string& name, const json& args) {
  const auto run = host_test::call_program(program, data, name, args.dump(), {.trim_line_feed = true});
  Outcome outcome{run.exit_code, run.out};
  if (outcome.exit_code != 0) {
    // Earlier lines of the error stream are dropped and blank ones skipped: "starting", "Refused."
    // and an empty line give "Refused.". Standard output is cleared first, so a failed run with an
    // empty error stream gives an empty text.
    std::istringstream in(run.err);
    std::string line;
    outcome.out.clear();
    while (std::getline(in, line)) {
      if (!line.empty()) outcome.out = line;
    }
  }
  return outcome;
}

// The tests take the saved scale's id from the answer's config instead of choosing one. Cases that
// need a legal section add it to a copy, so this value stays the same for the other tests.
const json kSimulatorScale = {{"id", ""}, {"name", "Bridge simulator"}, {"device_type", "scale"},
                              {"connection", "simulator"}};

TEST(HardwareCommandsCall, ASimulatorScaleIsSavedWithAReasonAndBecomesThePrimaryScale) {
  core_test::TempFolder data("hardware-commands-call");
  json legal = kSimulatorScale;
  legal["legal"] = {{"legal_for_trade", true}};
  // The reason is acceptable here, so the refusal can come from the legal flag alone. The next
  // call turns this round: the device is acceptable, but a reason of one space counts as none.
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, data.path(), "device_save", {{"device", legal}, {"reason", "x"}}).out,
            "A simulator can never be legal for trade.");
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, data.path(), "device_save", {{"device", kSimulatorScale}, {"reason", " "}}).out,
            "Say why this setting is changing; the reason goes into the audit log.");

  const Outcome saved =
      call(HARDWARE_TEST_PROGRAM, data.path(), "device_save", {{"device", kSimulatorScale}, {"reason", "commissioning"}});
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  const json row = json::parse(saved.out);
  const std::string id = row["config"]["id"];
  // The request did not ask for this; the first scale saved becomes the primary one.
  EXPECT_EQ(row["primary"], true);
  EXPECT_EQ(row["legal_label"], "SIMULATOR \u2014 not legal for trade");

  const json list = json::parse(call(HARDWARE_TEST_PROGRAM, data.path(), "device_list", json::object()).out);
  EXPECT_EQ(list["primary_scale"], id);
  // One device in the list shows that the two refused saves above stored nothing.
  EXPECT_EQ(list["devices"].size(), 1u);
  const json choices =
      json::parse(call(HARDWARE_TEST_PROGRAM, data.path(), "scale_choices", {{"role", "weighbridge"}}).out);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0]["id"], id);
  EXPECT_EQ(choices[0]["default"], true);
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, data.path(), "choose_scale", {{"role", "prep"}, {"id", "nope"}}).out,
            "That scale can't weigh for this screen.");
  const std::string listed = call(HARDWARE_TEST_PROGRAM, data.path(), "audit_list", {{"prefix", "device."}}).out;
  EXPECT_NE(listed.find("\"action\":\"device.created\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"reason\":\"commissioning\""), std::string::npos) << listed;
}

TEST(HardwareCommandsCall, ChecksComeBeforeTheSignInAndViewsAnswerSignedOut) {
  core_test::TempFolder data("hardware-commands-signed-out");
  json legal = kSimulatorScale;
  legal["legal"] = {{"legal_for_trade", true}};
  EXPECT_EQ(call(CONSOLE_PROGRAM, data.path(), "device_save", {{"device", legal}, {"reason", "x"}}).out,
            "A simulator can never be legal for trade.");
  // The same save without the legal flag gets past the device check and stops at the sign-in.
  // Together the two calls show the order of the checks.
  const Outcome guarded =
      call(CONSOLE_PROGRAM, data.path(), "device_save", {{"device", kSimulatorScale}, {"reason", "x"}});
  EXPECT_EQ(guarded.exit_code, 1);
  // Searching backwards from position 0 can match at the very start only, so this tests the
  // beginning of the sentence and leaves the rest open.
  EXPECT_EQ(guarded.out.rfind("No one can sign in on this console yet.", 0), 0u) << guarded.out;

  // A bad setting is reported as a finding in the answer, not as a refusal, hence exit code 0 with
  // 9 data bits.
  const Outcome checked = call(CONSOLE_PROGRAM, data.path(), "validate_serial", {{"config", {{"data_bits", 9}}}});
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(checked.out, R"([{"field":"data_bits","message":"Data bits must be 5, 6, 7 or 8."}])");
  const Outcome ports = call(CONSOLE_PROGRAM, data.path(), "ports_list", json::object());
  EXPECT_EQ(ports.exit_code, 0);
  // The ports depend on the machine, so the test asks for a list and not for its contents.
  EXPECT_TRUE(json::parse(ports.out).is_array()) << ports.out;
  EXPECT_EQ(call(CONSOLE_PROGRAM, data.path(), "ticket_printing", json::object()).out,
            R"({"printer":null,"auto":false})");
}

// The answer as the front end receives it: the result, or the sentence as a JSON string.
json invoke(host_test::ServedProgram& bridge, const std::string& name, const json& args) {
  const auto [status, body] = bridge.post(name, args.dump());
  if (status == 0) return json("no answer");
  // With exceptions turned off, a body that is not JSON becomes a discarded value, which fails the
  // caller's checks instead of throwing out of the test.
  return json::parse(body, nullptr, false);
}

TEST(HardwareCommandsServe, ASavedSimulatorIsConnectedItsMonitorFillsAndDeletingStopsIt) {
  core_test::TempFolder data("hardware-commands-serve");
  host_test::ServedProgram bridge(HARDWARE_TEST_PROGRAM, data.path());
  ASSERT_TRUE(bridge.ready());

  const json row = invoke(bridge, "device_save", {{"device", kSimulatorScale}, {"reason", "commissioning"}});
  ASSERT_TRUE(row.is_object()) << row.dump();
  const std::string id = row["config"]["id"];
  EXPECT_EQ(row["primary"], true);
  EXPECT_EQ(invoke(bridge, "device_connect", {{"id", id}}), nullptr);

  json entries = json::array();
  // 3000 rounds with a 10 ms pause make the 30 seconds. A refusal arrives as a JSON string, which
  // is not empty, so it ends the loop at once and is printed by the array check below.
  for (int i = 0; i < 3000 && entries.empty(); ++i) {  // polls the device thread, at most about 30 s
    entries = invoke(bridge, "device_monitor", {{"id", id}, {"since", 0}});
    if (entries.is_array() && entries.empty()) ::usleep(10'000);
  }
  ASSERT_TRUE(entries.is_array()) << entries.dump();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0]["seq"], 1);

  // Nothing has been chosen yet: the primary scale already counts as both chosen and default
  // before choose_scale is called.
  const json choices = invoke(bridge, "scale_choices", {{"role", "weighbridge"}});
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0]["chosen"], true);
  EXPECT_EQ(choices[0]["default"], true);
  EXPECT_EQ(invoke(bridge, "choose_scale", {{"role", "weighbridge"}, {"id", id}}), nullptr);
  EXPECT_TRUE(invoke(bridge, "device_list", json::object())["devices"][0]["status"].is_object());

  EXPECT_EQ(invoke(bridge, "device_delete", {{"id", id}, {"reason", "done testing"}}), nullptr);
  // After the deletion the monitor answers with an empty list, not a refusal, even though entries
  // were there before. The device list and the weighbridge choices are then empty as well.
  EXPECT_EQ(invoke(bridge, "device_monitor", {{"id", id}, {"since", 0}}), json::array());
  EXPECT_EQ(invoke(bridge, "device_list", json::object())["devices"], json::array());
  EXPECT_EQ(invoke(bridge, "scale_choices", {{"role", "weighbridge"}}), json::array());
}

}  // namespace
