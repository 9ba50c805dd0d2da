// The hardware export and import and the raw monitor export through their commands: who may call
// them, what the files hold, what the import adds, and every refusal of a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "devices/device_import.h"
#include "core/data_folders.h"
#include "devices/fixture.h"
#include "devices/monitor_export.h"
#include "serial/reader.h"
#include "signing/envelope.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace devices {
namespace {

using namespace devices_test;

// The tests compare refusal sentences whole, so a rewording in the import has to be made here too.
constexpr const char* kChanged = "This file was changed after it was exported, so it can't be imported.";

// Each test starts with the same three saved devices and nobody signed in. That is why the refusal
// tests check that the saved count is still 3, and why a test has to call sign_in before a command
// that needs it.
class HardwareFiles : public DevicesFixture {
 protected:
  HardwareFiles() {
    // The order and the baud rates matter to the tests below: chosen exports are expected in this
    // saved order, and only Bench is given 4800, so a mixed-up baud would show after an import.
    save_devices({serial_scale("wb", "Weighbridge"), serial_scale("bench", "Bench", 4800), serial_scale("disp", "Display")});
  }
  // Exports as the signed-in Console Admin and answers the file name.
  std::string exported(Json ids = Json::array()) {
    // An empty `ids` list asks for the whole saved list, not for nothing; the default argument
    // relies on that.
    auto answer = call("device_export", {{"ids", ids}});
    EXPECT_TRUE(answer.ok) << answer.sentence;
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed export is noted by
    // EXPECT_TRUE and the helper leaves early instead of parsing an answer that holds no path.
    if (!answer.ok) return {};
    // The command answers the full path as a JSON string, so it is parsed to take off the quotes
    // and escapes.
    const std::filesystem::path path = Json::parse(answer.json).get<std::string>();
    // The file has to lie directly in the exports folder, because the import takes a bare name and
    // the helper passes on only that.
    EXPECT_EQ(path.parent_path(), exports());
    return path.filename().string();
  }
  // The default reason is not blank, so a test that isn't about reasons gets past that check.
  kernel::Answer import(const std::string& file, const char* reason = "moving the gate scale") {
    return call("device_import", {{"file", file}, {"reason", reason}});
  }
  // A hardware file signed by `key` over `payload`, put into the exports folder.
  std::string signed_file(const Json& payload, const core::ConsoleSigningKey& key, const std::string& name) {
    // The payload is sealed as given, without a device check. This lets a test make a file whose
    // signature holds while its content is still refused.
    auto envelope = signing::seal(key, signing::kDevices, Json::object(), payload);
    EXPECT_TRUE(envelope.has_value());
    // A test may call this before an export has made the folder; if the folder is there already,
    // the call changes nothing.
    std::filesystem::create_directories(exports());
    core_test::write_bytes(exports() / name, envelope->serialize_pretty());
    return name;
  }
  // Uses the same to_value that the export test compares against, so a payload built here has the
  // shape of a real one.
  Json devices_payload(const std::vector<scale::config::DeviceConfig>& devices) {
    Json list = Json::array();
    for (const auto& device : devices) list.push_back(scale::config::to_value(device));
    return Json{{"devices", list}};
  }

};

TEST_F(HardwareFiles, ExportNeedsAConsoleAdmin) {
  // `answer` gives the reply as JSON text, so a refusal is compared with its quotes.
  EXPECT_EQ(answer("device_export", {{"ids", Json::array()}}), R"("Sign in first.")");
  sign_in("op-bo");
  EXPECT_EQ(answer("device_export", {{"ids", Json::array()}}),
            R"("Only a Console Admin can do this. Ask them to sign in.")");
  // The exports folder may be missing or may be empty; only a file left in it by a refused export
  // fails here.
  EXPECT_FALSE(std::filesystem::exists(exports()) && !std::filesystem::is_empty(exports()));
}

TEST_F(HardwareFiles, ExportWritesEverySavedDeviceSignedAndRecordsIt) {
  sign_in("op-ada");
  // A saved entry that cannot be read as a device is kept aside and never exported.
  ASSERT_TRUE(core::StationConfig::update(*app_, [](core::StationConfig& settings) {
                // The id is a number, so loading sets this fourth entry aside in `unreadable`
                // while the three real devices stay in `devices`.
                settings.devices["devices"].push_back(Json{{"id", 7}});
                return util::ok();
              }).has_value());
  ASSERT_EQ(saved().unreadable.size(), 1u);
  const std::string name = exported();
  const std::string text = core_test::read_bytes(exports() / name);
  // Compared as text, because parsing would hide the order of the members and the two-space
  // indentation.
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"dravenley-console-export\",\n  \"kind\": \"devices\"")) << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;  // no line break after the closing brace
  EXPECT_TRUE(name.starts_with("Hardware ") && name.ends_with(".json")) << name;
  const Json file = Json::parse(text);
  // Four entries are saved, but the unreadable one is left out, so three are written.
  ASSERT_EQ(file["payload"]["devices"].size(), 3u);
  EXPECT_EQ(file["payload"]["devices"][0], scale::config::to_value(*saved().device("wb")));
  EXPECT_EQ(file["payload"]["devices"][2]["id"], "disp");
  EXPECT_EQ(file["public_key"], signing::to_hex(key_.public_key()));
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "export.devices");
  EXPECT_EQ(entry.target, (exports() / name).string());
  // The audit entry counts the devices written, 3 and not 4; the file's full path goes into the
  // target.
  EXPECT_EQ(entry.new_value, Json({{"devices", 3}}));
  EXPECT_EQ(entry.actor_id, "op-ada");
}

TEST_F(HardwareFiles, ExportOfChosenIdsKeepsSavedOrderAndPassesOverUnknownOnes) {
  sign_in("op-ada");
  // Four ids ask for two devices: the second "disp" adds nothing, "nothing" is dropped without a
  // refusal, and "wb" comes first because it is saved first.
  Json file = Json::parse(core_test::read_bytes(exports() / exported({"disp", "wb", "disp", "nothing"})));
  ASSERT_EQ(file["payload"]["devices"].size(), 2u);
  EXPECT_EQ(file["payload"]["devices"][0]["id"], "wb");
  EXPECT_EQ(file["payload"]["devices"][1]["id"], "disp");
  // A list holding only unknown ids is not the same as an empty list: it selects no device, yet a
  // file is still written and the export is recorded with a count of 0.
  file = Json::parse(core_test::read_bytes(exports() / exported({"nothing"})));
  EXPECT_EQ(file["payload"]["devices"], Json::array());
  EXPECT_EQ(audit_entries().back().new_value, Json({{"devices", 0}}));
}

TEST_F(HardwareFiles, ImportedBackTheDevicesComeNewAndSwitchedOff) {
  sign_in("op-ada");
  auto fingerprinted = serial_scale("wb", "Weighbridge");
  // A fingerprint is set on the saved device so that its absence from the added ones, checked
  // below, means something.
  fingerprinted.serial.fingerprint = scale::discovery::Fingerprint{};
  save_devices({fingerprinted, serial_scale("bench", "Bench", 4800)});
  // Exported before the settings below change, so the file holds just the two devices.
  const std::string name = exported();
  // What the import must leave alone: this console's screens' scales, printer, typed-in ports and
  // the entries kept aside as unreadable.
  ASSERT_TRUE(scale::config::update_devices(*app_, [](scale::config::DevicesConfig& document) {
                document.primary_scale = "bench";
                document.prep_scale = "bench";
                document.ticket_printer = "bench";
                document.auto_print = true;
                document.manual_ports = {"COM9"};
                return util::ok();
              }).has_value());
  ASSERT_TRUE(core::StationConfig::update(*app_, [](core::StationConfig& settings) {
                settings.devices["devices"].push_back(Json{{"id", 7}});
                return util::ok();
              }).has_value());

  // The same file is imported twice to show that nothing is merged or replaced: 2 saved, plus 2
  // per round, makes 6.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto answer = import(name);
    ASSERT_TRUE(answer.ok) << answer.sentence;
    EXPECT_EQ(answer.json, "2");
  }
  const auto document = saved();
  // The entry with the numeric id is not among these six; it stays in `unreadable`.
  ASSERT_EQ(document.devices.size(), 6u);
  EXPECT_EQ(document.devices[0].id, "wb");
  EXPECT_TRUE(document.devices[0].enabled);
  // Places 2 and 3 come from the first round, 4 and 5 from the second. The file lists Weighbridge
  // before Bench, so even places are Weighbridge at 9600 and odd ones Bench at 4800.
  for (std::size_t i = 2; i < 6; ++i) {
    SCOPED_TRACE(i);
    const auto& added = document.devices[i];
    // The file says "wb" and "bench", which are taken here already, so an added device gets a
    // fresh UUID.
    EXPECT_TRUE(util::is_uuid_text(added.id)) << added.id;
    EXPECT_FALSE(added.enabled);
    EXPECT_FALSE(added.serial.fingerprint.has_value());
    EXPECT_EQ(added.name, i % 2 == 0 ? "Weighbridge" : "Bench");
    EXPECT_EQ(added.serial.baud, i % 2 == 0 ? 9600u : 4800u);
  }
  // Both come from the file's "wb", so the id is made anew at each import and not derived from the
  // file.
  EXPECT_NE(document.devices[2].id, document.devices[4].id);
  // The other console's weighbridge scale ("wb" there) does not become this console's.
  EXPECT_EQ(document.primary_scale, "bench");
  EXPECT_EQ(document.prep_scale, "bench");
  EXPECT_EQ(document.ticket_printer, "bench");
  EXPECT_TRUE(document.auto_print);
  EXPECT_EQ(document.manual_ports, (std::vector<std::string>{"COM9"}));
  EXPECT_EQ(document.unreadable, (std::vector<Json>{Json{{"id", 7}}}));

  // This is the second round's entry: its count is 2 for that import alone. `from_this_console` is
  // true because the signer's key is this console's own.
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "import.devices");
  EXPECT_FALSE(entry.target.has_value());
  EXPECT_EQ(entry.reason, "moving the gate scale");
  EXPECT_EQ(entry.new_value, Json({{"devices", 2}, {"from_this_console", true},
                                   {"signer", signing::to_hex(key_.public_key())}}));
}

TEST_F(HardwareFiles, AFileFromAnotherConsoleImportsAsSuch) {
  sign_in("op-ada");
  // A second key that differs from `key_`. The file is accepted because its signature fits its
  // content; whose key it was only changes what the audit entry records.
  const auto other = key_from(0x11);
  const auto answer = import(signed_file(devices_payload({serial_scale("x", "Gate")}), other, "other.json"));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(audit_entries().back().new_value,
            Json({{"devices", 1}, {"from_this_console", false}, {"signer", signing::to_hex(other.public_key())}}));
}

TEST_F(HardwareFiles, AFileChangedAfterExportIsRefused) {
  sign_in("op-ada");
  const std::string name = exported();
  std::string text = core_test::read_bytes(exports() / name);
  // Both strings are 7 characters with their quotes, and the text stays valid JSON with a valid
  // device name. Only the signature can give the change away.
  text.replace(text.find("\"Bench\""), 7, "\"Bunch\"");
  core_test::write_bytes(exports() / name, text);
  EXPECT_EQ(import(name).sentence, kChanged);
  EXPECT_EQ(saved().devices.size(), 3u);
}

TEST_F(HardwareFiles, OnlyBareNamesFromTheExportsFolder) {
  sign_in("op-ada");
  // A genuine file outside the exports folder, reachable by a path.
  signed_file(devices_payload({serial_scale("x", "Gate")}), key_, "good.json");
  // The copy is validly signed, so the refusals below must come from the name and not from the
  // content.
  std::filesystem::copy_file(exports() / "good.json", documents_ / "outside.json");
  // Backslashes are refused although Linux allows them within a name, and so is "a..json", which
  // names no other folder. "sub/good.json" is turned down for its form, before it matters whether
  // that file exists.
  for (const char* file : {"", "../outside.json", "sub/good.json", "sub\\good.json", "..", "a..json",
                           "/etc/passwd", "..\\outside.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(import(file).sentence, "Choose a file from the Dravenley Console Exports folder.");
  }
  // A name whose metadata cannot be read is not found, whatever the system's reason.
  std::filesystem::create_symlink("loop.json", exports() / "loop.json");
  // The long name exceeds the 255 bytes that Linux file systems commonly allow, and loop.json is a
  // link to itself. Both make the lookup fail with an error other than "no such file", yet the
  // answer is the same.
  for (const std::string& file : {std::string("missing.json"), std::string(300, 'a') + ".json", std::string("loop.json")}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(import(file).sentence, "That file was not found in the Dravenley Console Exports folder.");
  }
  std::filesystem::create_directory(exports() / "folder.json");  // found, but not readable as a file
  EXPECT_EQ(import("folder.json").sentence, "That file could not be read.");
  EXPECT_EQ(saved().devices.size(), 3u);
  // The same file imports under its bare name. This comes after the count check because it adds a
  // device.
  EXPECT_TRUE(import("good.json").ok);
}

TEST_F(HardwareFiles, TenMebibytesIsTheLimit) {
  sign_in("op-ada");
  std::filesystem::create_directories(exports());
  // Exactly at the limit the size check passes, and the spaces are then refused for what they are.
  // One byte more gets the size refusal, so the two sentences show on which side of the limit each
  // file falls.
  core_test::write_bytes(exports() / "limit.json", std::string(device_import::kMostBytes, ' '));
  core_test::write_bytes(exports() / "over.json", std::string(device_import::kMostBytes + 1, ' '));
  EXPECT_EQ(import("limit.json").sentence, "This is not a Dravenley console export file.");  // read, then refused
  EXPECT_EQ(import("over.json").sentence, "That file is too large to import.");
}

// Only a regular file is read: a FIFO under the name never holds the command thread waiting for a
// writer, and a link to an endless device is refused rather than read.
TEST_F(HardwareFiles, OnlyRegularFilesAreRead) {
  sign_in("op-ada");
  std::filesystem::create_directories(exports());
  // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo((exports() / "pipe.json").c_str(), 0600), 0);
  // The device reports no useful size, so a size limit alone would not stop the read.
  std::filesystem::create_symlink("/dev/zero", exports() / "zero.json");
  for (const char* name : {"pipe.json", "zero.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(import(name).sentence, "That file could not be read.");
  }
}

TEST_F(HardwareFiles, RefusalsOfTheFilesContent) {
  sign_in("op-ada");
  auto unnamed = serial_scale("b", "");
  struct Case {
    const char* name;
    Json payload;
    const char* sentence;
  } cases[] = {
      {"no devices member", Json{{"other", 1}}, "The file's devices could not be read."},
      {"devices not an array", Json{{"devices", Json::object()}}, "The file's devices could not be read."},
      {"an element that is not a device", Json{{"devices", Json::array({1})}}, "The file's devices could not be read."},
      {"a device with problems", devices_payload({serial_scale("a", "Gate"), unnamed}),
       ": Give it a name, such as Weighbridge scale."},
  };
  // These files are correctly signed, so each refusal comes from the payload. In the last case
  // "Gate" is fine and only the unnamed device is at fault, yet the whole file is refused and Gate
  // is not added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import(signed_file(c.payload, key_, "case.json")).sentence, c.sentence);
  }
  // Signed by the right key but sealed as another kind, which gets its own sentence. The
  // signed_file calls above have already made the folder this writes into.
  core_test::write_bytes(exports() / "data.json",
                         signing::seal(key_, signing::kConsoleData, Json::object(), Json::object())->serialize());
  EXPECT_EQ(import("data.json").sentence, "This file holds console data, not devices.");
  EXPECT_EQ(saved().devices.size(), 3u);
  // A refused import leaves no audit entry; the sign-in is the only one.
  EXPECT_EQ(audit_actions(), std::vector<std::string>{"operator.signed_in"});  // nothing of the import
}

TEST_F(HardwareFiles, AnEmptyListImportsNothingAndSaysSo) {
  sign_in("op-ada");
  const auto answer = import(signed_file(Json{{"devices", Json::array()}}, key_, "empty.json"));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // An empty list is a success that answers 0, unlike a payload without the list, which is
  // refused.
  EXPECT_EQ(answer.json, "0");
  EXPECT_EQ(saved().devices.size(), 3u);
  EXPECT_EQ(audit_entries().back().new_value.value()["devices"], 0);
}

TEST_F(HardwareFiles, ImportIsASettingsChange) {
  // This file doesn't exist. Getting the sign-in and reason sentences instead of "not found" shows
  // that both checks run before the file is looked up.
  const std::string name = "any.json";
  EXPECT_EQ(import(name).sentence, "Sign in first.");
  sign_in("op-ada");
  // A reason made only of spaces counts as none.
  EXPECT_EQ(import(name, "  ").sentence, "Say why this setting is changing; the reason goes into the audit log.");
}

TEST(RawLog, HeadLineThenTheReceivedEntries) {
  // The middle entry is not "rx" and must be missing from the text. The entries' first numbers and
  // their readable text are not written either; the hex carries the bytes.
  const std::vector<scale::runner::MonitorEntry> entries = {
      {1, 1700000000000, "rx", "ST", "53 54"}, {2, 1700000000100, "info", "reconnected", ""}, {3, 1700000000200, "rx", "\r\n", "0D 0A"}};
  const Json source = {{"organization", "Acme"}, {"console", "Gate 2"}};
  const std::string text =
      raw_log_text("wb", *util::parse_rfc3339("2026-03-05T14:22:10.250Z"), "Ada", source, entries);
  // The head's members come out in alphabetical order, "console" before "organization" although
  // `source` was written the other way round. There is no line break after the last entry.
  EXPECT_EQ(text,
            "# {\"device_id\":\"wb\",\"exported_at\":\"2026-03-05T14:22:10.250+00:00\",\"exported_by\":\"Ada\","
            "\"source\":{\"console\":\"Gate 2\",\"organization\":\"Acme\"}}\n"
            "{\"at_ms\":1700000000000,\"direction\":\"rx\",\"hex\":\"53 54\"}\n"
            "{\"at_ms\":1700000000200,\"direction\":\"rx\",\"hex\":\"0D 0A\"}");
}

TEST_F(HardwareFiles, MonitorExportOfADeviceNotRunning) {
  EXPECT_EQ(answer("monitor_export", {{"id", "wb"}, {"redact", false}}), R"("Sign in first.")");
  // An ordinary operator may export the monitor, unlike the hardware export, which needs a Console
  // Admin.
  sign_in("op-bo");
  for (const bool redact : {false, true}) {
    SCOPED_TRACE(redact);
    // "wb" is saved but was never started. That gives a file without entries, not a refusal.
    const auto answer = call("monitor_export", {{"id", "wb"}, {"redact", redact}});
    ASSERT_TRUE(answer.ok) << answer.sentence;
    const std::string path = Json::parse(answer.json);
    EXPECT_TRUE(path.ends_with(".log")) << path;
    EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("Raw log "));
    const std::string text = core_test::read_bytes(path);
    EXPECT_EQ(text.find('\n'), std::string::npos);  // the head line alone
    // Skips the "# " in front of the head's JSON.
    const Json head = Json::parse(text.substr(2));
    // Redacting replaces the exporter's name in the file with null; the audit entry records that
    // it was done.
    EXPECT_EQ(head["exported_by"], redact ? Json(nullptr) : Json("Bo"));
    const auto entry = audit_entries().back();
    EXPECT_EQ(entry.action, "export.monitor");
    EXPECT_EQ(entry.target, "wb");
    EXPECT_EQ(entry.new_value, Json({{"entries", 0}, {"file", path}, {"redacted", redact}}));
  }
}


TEST_F(HardwareFiles, MonitorExportOfARunningSimulatorWritesWhatItReceived) {
  using namespace std::chrono_literals;
  sign_in("op-bo");
  auto simulated = serial_scale("sim", "Simulator");
  simulated.connection = scale::config::Connection::simulator;
  // One reading every 20 ms, so three arrive soon after the start.
  simulated.simulator = scale::simulator::SimulatorConfig{.interval_ms = 20};
  serial::start_device(*app_, simulated);
  // Takes the monitor from its beginning and keeps only "rx" entries, the same choice the export
  // makes, so the two can be compared place by place.
  const auto received = [&] {
    std::vector<scale::runner::MonitorEntry> entries;
    for (auto& entry : reader_->monitor("sim", 0))
      if (entry.direction == "rx") entries.push_back(std::move(entry));
    return entries;
  };
  // A generous bound for a slow machine; the loop normally ends as soon as three entries are
  // there.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (received().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Taken before the export, so these entries must be in the file. The simulator keeps sending, so
  // the file may hold more.
  const auto seen = received();
  ASSERT_GE(seen.size(), 3u) << "the simulator sent nothing in 20 s";

  const auto answer = call("monitor_export", {{"id", "sim"}, {"redact", false}});
  // Stopped before the answer is checked, because a failed ASSERT would leave the test with the
  // simulator still running.
  reader_->stop("sim");
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const std::string path = Json::parse(answer.json);
  const std::string text = core_test::read_bytes(path);
  // Checked on the raw text, since getline gives the same lines with or without a final line
  // break.
  EXPECT_FALSE(text.ends_with('\n'));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), seen.size() + 1);  // entries that came after the poll are in the file too

  ASSERT_TRUE(lines[0].starts_with("# "));
  const Json head = Json::parse(lines[0].substr(2));
  EXPECT_EQ(head["device_id"], "sim");
  EXPECT_EQ(head["exported_by"], "Bo");
  EXPECT_EQ(head["source"], core::console_identity(*app_));
  // Upper-case pairs with one space between them, such as "0D 0A"; an entry without bytes would
  // not match.
  const std::regex hex_pairs("[0-9A-F]{2}( [0-9A-F]{2})*");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // ordered_json keeps the members as written, while the plain Json type would sort them and
    // hide a wrong order.
    const auto line = nlohmann::ordered_json::parse(lines[i]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : line.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"at_ms", "direction", "hex"}));
    EXPECT_EQ(line["direction"], "rx");
    EXPECT_TRUE(std::regex_match(line["hex"].get<std::string>(), hex_pairs));
    if (i <= seen.size()) {  // oldest first: the file opens with what the poll saw
      EXPECT_EQ(line["at_ms"], seen[i - 1].at_ms);
      EXPECT_EQ(line["hex"], seen[i - 1].hex);
    }
  }
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "export.monitor");
  EXPECT_EQ(entry.target, "sim");
  // The head line is not counted as an entry.
  EXPECT_EQ(entry.new_value, Json({{"entries", lines.size() - 1}, {"file", path}, {"redacted", false}}));
}

}  // namespace
}  // namespace devices
