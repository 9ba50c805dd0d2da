// The Hardware & Legal profile and simulator commands through the hardware-test program's doors:
// a profile file picked through DRAVENLEY_PICK_FILE is imported, listed, confirmed and removed in
// separate runs (the start-up reloads what was stored), and the simulator of a saved device is
// driven while the bridge runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "brv_weigh/protocol/builtin.h"
#include "core/temp_folder.h"
#include "devices/sending_indicator.h"
#include "host/program_driver.h"
#include "scale/config.h"
#include "scale/devices_document.h"

namespace {

using nlohmann::json;

// One command through the hardware-test program's call door; the answer and the sentence come
// without their last line feed. `env` is put before the program ("NAME='value' ").
host_test::Outcome call_hardware_program(const std::filesystem::path& data, const std::string& command,
                                         const std::string& args, const std::string& env = "") {
  return host_test::call_program(HARDWARE_TEST_PROGRAM, data, command, args, {.env = env, .trim_line_feed = true});
}

// The built-in simulator profile supplies the fields a profile needs, and five of them are then
// replaced. 4800 baud, 7 data bits, odd parity and 2 stop bits differ from the simulator's own
// 9600, 8, none and 1, so a row that shows them got them from the imported file. The name is left
// as it was, which is why the expected rows and the audit entry still say "Dravenley console scale
// simulator".
std::string profile_file_text(std::string_view id) {
  json document = json::parse(brv_weigh::protocol::builtin_simulator_profile_json());
  document["id"] = id;
  document["version"] = 2;
  document["status"] = "draft";
  document["serial"] = {{"baud_rate", 4800}, {"data_bits", 7}, {"parity", "odd"}, {"stop_bits", 2}};
  return document.dump(2);
}

TEST(HardwareAdminDoors, ProfileImportListConfirmRemoveThroughTheCallDoor) {
  core_test::TempFolder data("profile-doors");
  const auto file = data / "acme x1.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a program run reads it. The name holds a space, so the path must stay quoted in
  // the environment text below.
  std::ofstream(file) << profile_file_text("acme-x1");
  // Home and configuration folders point into the test's own folder, so what an import creates
  // there goes away with it. The space at the end separates these settings from what follows them
  // on the command line.
  const std::string home = "HOME='" + (data / "home").string() + "' XDG_CONFIG_HOME='" + (data / "cfg").string() + "' ";
  const std::string pick = home + "DRAVENLEY_PICK_FILE='" + file.string() + "' ";
  // A row is compared as text in pieces, which also fixes the order of its keys. The description
  // between the head and the tail is not compared, so its wording may change without breaking this
  // test.
  const std::string row_head = R"({"id":"acme-x1","version":2,"name":"Dravenley console scale simulator","description":)";
  const std::string row_tail = R"(,"source":"imported",)";
  const std::string line = R"("serial":{"baud_rate":4800,"data_bits":7,"parity":"odd","stop_bits":2},"mode":"continuous","in_use":false})";

  auto outcome = call_hardware_program(data.path(), "weigh_profile_import", "{}", home);
  EXPECT_EQ(outcome.out, "null");  // no pick: the dialog was closed
  outcome = call_hardware_program(data.path(), "weigh_profile_import", "{}", pick);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with(row_head)) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with(R"("status":"draft",)" + line)) << outcome.out;
  // The exports folder may be made below Documents or straight below the home folder; either place
  // is accepted.
  EXPECT_TRUE(std::filesystem::is_directory(data / "home" / "Documents" / "Dravenley Console Exports") ||
              std::filesystem::is_directory(data / "home" / "Dravenley Console Exports"));

  outcome = call_hardware_program(data.path(), "weigh_profile_list", "{}", home);
  // The bracket directly before the head shows that the imported profile is the first row, and the
  // one after the serial settings below that such a row is also the last.
  EXPECT_TRUE(outcome.out.starts_with("[" + row_head)) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with(row_tail + R"("status":"draft",)" + line + "]")) << outcome.out;

  // Confirming moves the status from draft to confirmed, which the next listing shows. The reason
  // given here is read back from the audit log further down.
  outcome = call_hardware_program(data.path(), "weigh_profile_confirm", R"({"id":"acme-x1","reason":"read 5 t right"})", home);
  EXPECT_EQ(outcome.out, "null") << outcome.err;
  outcome = call_hardware_program(data.path(), "weigh_profile_list", "{}", home);
  EXPECT_TRUE(outcome.out.ends_with(R"("status":"confirmed",)" + line + "]")) << outcome.out;
  outcome = call_hardware_program(data.path(), "weigh_profile_remove", R"({"id":"acme-x1","reason":"scale gone"})", home);
  EXPECT_EQ(outcome.out, "null") << outcome.err;
  // An empty list after the removal also shows that the built-in simulator profile is not counted
  // among the listed rows.
  EXPECT_EQ(call_hardware_program(data.path(), "weigh_profile_list", "{}", home).out, "[]");

  // The newest entry comes first, so index 2 is the import and index 0 the removal. Exactly three
  // entries also means that the closed dialog at the start and the listings left none under this
  // prefix.
  const auto audit = json::parse(
      call_hardware_program(data.path(), "audit_list", R"({"prefix":"weigh_profile.","limit":10})", home).out);
  ASSERT_EQ(audit.size(), 3u) << audit.dump();
  EXPECT_EQ(audit[2]["action"], "weigh_profile.imported");
  EXPECT_EQ(audit[2]["actor_id"], "hardware-test");
  // The entry keeps the file's name without its folder. Comparing JSON values instead of text
  // makes the order of the keys irrelevant here.
  EXPECT_EQ(audit[2]["new_value"], (json{{"file", "acme x1.json"}, {"name", "Dravenley console scale simulator"},
                                         {"version", 2}}));
  EXPECT_EQ(audit[1]["action"], "weigh_profile.confirmed");
  EXPECT_EQ(audit[1]["reason"], "read 5 t right");
  EXPECT_EQ(audit[0]["action"], "weigh_profile.removed");
  EXPECT_EQ(audit[0]["target"], "acme-x1");

  // Each case replaces the text of the same picked file and expects one exact sentence. The second
  // text is valid JSON, so it is refused for being an empty array where a profile is needed, not
  // for its syntax.
  struct Refusal {
    const char* name;
    std::string text;
    std::string sentence;
  } refusals[] = {
      {"simulator id", profile_file_text("dravenley-simulator"),
       "dravenley-simulator is the console's simulator profile. Give the imported profile its own id."},
      {"not a profile", "[]",
       "This file is not a protocol profile brv-weigh accepts: could not parse profile: invalid length 0, expected "
       "struct Profile with 18 elements at line 1 column 2"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    std::ofstream(file, std::ios::trunc) << r.text;
    outcome = call_hardware_program(data.path(), "weigh_profile_import", "{}", pick);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, r.sentence);
  }
  outcome = call_hardware_program(data.path(), "weigh_profile_import", "{}",
                                  home + "DRAVENLEY_PICK_FILE='" + (data / "gone.json").string() + "' ");
  EXPECT_EQ(outcome.err, "That file could not be opened.");
}

// A simulated weighbridge saved in station.json, started by the program's start-up.
void save_simulated_weighbridge(const std::filesystem::path& data) {
  // The fixed id wb-sim set below is the one the simulator commands and the polling helper name,
  // and primary_scale must carry it too.
  scale::config::DeviceConfig device = scale::config::migrated_device(std::nullopt, 9600);
  device.id = "wb-sim";
  device.name = "Simulation - Weighbridge";
  device.connection = scale::config::Connection::simulator;
  device.enabled = true;
  scale::config::DevicesConfig document;
  document.devices = {device};
  document.primary_scale = device.id;
  const json devices = scale::config::to_value(document);
  // The document is read back before it is written, so a device that would not survive loading
  // fails here and not later as a simulator that never runs. A failed ASSERT_TRUE returns from
  // this function, and no station.json is written.
  ASSERT_TRUE(scale::config::DevicesConfig::from_value(devices).unreadable.empty());
  std::ofstream(data / "station.json") << json{{"devices", devices}}.dump(2);
}

// Polls the simulator's Live until `done` holds for it (at most 30 s).
json live_when(host_test::ServedProgram& program, const std::function<bool(const json&)>& done) {
  // The last answer is returned even when the time runs out, so callers check the fields they
  // waited for again and print what they got.
  json live;
  // The steady clock keeps the limit at 30 seconds even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    live = json::parse(program.invoke("simulator_live", R"({"id":"wb-sim"})"));
    if (done(live)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return live;
}

TEST(HardwareAdminDoors, SimulatorCommandsDriveARunningSimulator) {
  core_test::TempFolder data("simulator-doors");
  save_simulated_weighbridge(data.path());
  host_test::ServedProgram program(HARDWARE_TEST_PROGRAM, data.path());
  ASSERT_TRUE(program.ready());

  // Capacity and division travel as text. The division of 10 matters below, where an entered tare
  // comes back as a multiple of it.
  EXPECT_EQ(program.invoke("simulator_controls", R"({"id":"wb-sim"})"),
            R"({"indicator":{"capacity":"60000","division":"10"},"send_gross_tare_net":false})");
  // The empty platform shows stable once it has settled.
  json live = live_when(program, [](const json& l) { return l["running"] == true && l["stable"] == true; });
  ASSERT_EQ(live["state"], "weight") << live.dump();
  ASSERT_EQ(live["stable"], true) << live.dump();

  // The keys are pressed while the platform is still empty: zero then has 0 kg to take off and
  // tare has nothing to take. The load scenario must therefore come after them.
  EXPECT_EQ(program.invoke("simulator_key", R"({"id":"wb-sim","key":"zero"})"), R"("Zero set (0 kg taken off).")");
  EXPECT_EQ(program.invoke("simulator_key", R"({"id":"wb-sim","key":"tare"})"),
            R"("Tare refused: there is nothing on the platform.")");
  // With a division of 10, the entered 15003 is taken as 15000, and the sentence and the live
  // figures both give that value.
  EXPECT_EQ(program.invoke("simulator_preset_tare", R"({"id":"wb-sim","tare":"15003"})"),
            R"("Tare entered: 15000 kg; the indicator shows NET (gross less 15000 kg).")");
  live = live_when(program, [](const json& l) { return l["net"] == true; });
  EXPECT_EQ(live["tare"], "15000");
  // Gross is 0 on the empty platform, so net is 0 - 15000 = -15000.
  EXPECT_EQ(live["shown"], "-15000");
  EXPECT_EQ(live["message"], "Tare entered: 15000 kg; the indicator shows NET (gross less 15000 kg).");
  EXPECT_EQ(program.invoke("simulator_key", R"({"id":"wb-sim","key":"clear_tare"})"),
            R"("Tare cleared; the indicator shows GROSS.")");

  // A division of 0.001 has three decimals, so the live answer is polled until it reports three
  // places. The capacity of 600 leaves room for the 500 kg load that follows.
  EXPECT_EQ(program.invoke("simulator_set",
                           R"({"id":"wb-sim","controls":{"indicator":{"capacity":"600","division":"0.001"}}})"),
            "null");
  live = live_when(program, [](const json& l) { return l["places"] == 3; });
  EXPECT_EQ(live["places"], 3);

  // Figures come out with the indicator's three places now.
  EXPECT_EQ(program.invoke("simulator_scenario", R"({"id":"wb-sim","scenario":{"kind":"visit","weight":"500"}})"),
            R"("The platform reads 0, then the load goes on and settles at 500.000 kg")");
  // The sentence that answered the command is also kept in the live answer as the current
  // scenario.
  EXPECT_EQ(json::parse(program.invoke("simulator_live", R"({"id":"wb-sim"})"))["scenario"],
            "The platform reads 0, then the load goes on and settles at 500.000 kg");
  EXPECT_EQ(program.invoke("simulator_scenario", R"({"id":"wb-sim","scenario":{"kind":"juggle","weight":"1"}})"),
            R"("There is no scenario called juggle.")");
  // The tare is a JSON number here and was text above; it is refused by type, not by size. The
  // body is compared unparsed, so the quotes inside the sentence keep their backslashes.
  EXPECT_EQ(program.invoke("simulator_preset_tare", R"({"id":"wb-sim","tare":15003})"),
            R"("The console was given \"tare\" as the number 15003, but it needs a decimal number written as text.")");
}

}  // namespace

namespace {

// station.json naming `port` as a typed-in port of the devices document.
void name_port(const std::filesystem::path& data, const std::string& port) {
  // The terminal's path is written to the document before the search is run on it. The path
  // /dev/null, which is not named there, is the one refused at the end of the first search test.
  scale::config::DevicesConfig document;
  document.manual_ports = {port};
  std::ofstream(data / "station.json") << json{{"devices", scale::config::to_value(document)}}.dump(2);
}

TEST(HardwareAdminDoors, FindSettingsFindsTheSimulatorOnATerminalThatSendsItsFrames) {
  core_test::TempFolder data("find-settings-doors");
  // The digits 058870 in the frame come back as the value "58870", without the leading zero. The
  // object has to live until the search below has ended, since it is what sends on the port.
  devices_test::SendingIndicator indicator("P+058870\r\n");
  ASSERT_TRUE(indicator.ready());
  name_port(data.path(), indicator.path());
  const auto outcome = call_hardware_program(data.path(), "find_settings", R"({"port":")" + indicator.path() + R"("})");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            R"({"confidence":"clear","example":{"device_stability":true,"stable":true,"unit":"kg","value":"58870"},)"
            R"("found":true,"message":"Found: Dravenley console scale simulator at 9600.","profile_id":"dravenley-simulator",)"
            R"("profile_name":"Dravenley console scale simulator","settings":{"baud_rate":9600,"data_bits":8,)"
            R"("parity":"none","stop_bits":1}})");
  // The log is read before the refused /dev/null call, so the single entry belongs to the
  // successful search, with the port as its target.
  const auto audit =
      json::parse(call_hardware_program(data.path(), "audit_list", R"({"prefix":"device.settings_found"})").out);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["target"], indicator.path());
  EXPECT_EQ(audit[0]["new_value"]["found"], true);

  EXPECT_EQ(call_hardware_program(data.path(), "find_settings", R"({"port":"/dev/null"})").err,
            "/dev/null is not a serial port of this PC. Choose the port from the list.");
}

// The search listens at every setting until its time limit, about a minute.
TEST(HardwareAdminDoors, FindSettingsOnASilentTerminalAnswersNotFound) {
  core_test::TempFolder data("find-settings-silent");
  devices_test::SendingIndicator silent("");
  ASSERT_TRUE(silent.ready());
  name_port(data.path(), silent.path());
  const auto outcome = call_hardware_program(data.path(), "find_settings", R"({"port":")" + silent.path() + R"("})");
  // A search that finds nothing is still a proper answer: the exit code is 0, found is false, and
  // the example, profile and settings are null.
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            R"({"confidence":"unknown","example":null,"found":false,"message":"Nothing came from the scale. Check )"
            R"(the cable and that the scale is on and set to send.","profile_id":null,"profile_name":null,)"
            R"("settings":null})");
}

}  // namespace
