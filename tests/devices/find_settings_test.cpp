// Find Settings: the candidate list and options, the answer read from a detection report, and the
// command on pseudo-terminals (a device reading the port stopped and started again).
#include "devices/find_settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "brv_weigh/protocol/builtin.h"
#include "serial_pty_support.h"
#include "devices/fixture.h"
#include "devices/sending_indicator.h"
#include "serial/reader.h"
#include "util/text.h"

namespace devices {
namespace {

using brv_weigh::detection::DetectionReport;
using brv_weigh::detection::ProfileScore;
using brv_weigh::detection::SettingReport;
using brv_weigh::detection::SettingsMatch;
using brv_weigh::protocol::Parity;
using brv_weigh::protocol::SerialSettings;
using nlohmann::json;

// Checks the settings search from its fixed inputs up to the whole command. The first tests look
// at the candidate list and the options, then hand-built detection reports are turned into answers
// with no port involved. The command tests save a port, put an indicator on a pseudo-terminal that
// sends frames, and compare the answer, the audit entry and the Reader's state. A port must be
// known to the console before it can be searched, and a device reading it blocks the search unless
// the search is made for that same device.
TEST(FindSettingsCandidates, TwentyFourInTheirOrder) {
  const auto candidates = find_settings_candidates();
  ASSERT_EQ(candidates.size(), 24u);
  // Writes a setting as baud, data bits, parity and stop bits, so 9600 baud with 8 bits, no parity
  // and 1 stop bit reads "9600 8none1".
  const auto text = [](const SerialSettings& s) {
    return std::to_string(s.baud_rate) + " " + std::to_string(s.data_bits) +
           std::string(brv_weigh::protocol::name(s.parity)) + std::to_string(s.stop_bits);
  };
  // The checked positions fit groups of three framings per baud rate: 0 to 2 share 9600, 3 opens
  // 19200 and 23 closes the list at 1200.
  EXPECT_EQ(text(candidates[0]), "9600 8none1");
  EXPECT_EQ(text(candidates[1]), "9600 7even1");
  EXPECT_EQ(text(candidates[2]), "9600 7odd1");
  EXPECT_EQ(text(candidates[3]), "19200 8none1");
  EXPECT_EQ(text(candidates[23]), "1200 7odd1");
  for (const auto& c : candidates) EXPECT_EQ(c.flow_control, brv_weigh::protocol::FlowControl::None);

}

TEST(FindSettingsOptions, TheFixedLimitsTimesAndSwitches) {
  const auto options = find_settings_options();
  // Widening the values to 64 bits lets one table hold them, and the name tells which option
  // failed. With 24 candidates at 2,000 ms each, a full pass takes up to 48,000 ms, which fits in
  // the 60,000 ms total.
  struct Case {
    const char* name;
    std::uint64_t value;
    std::uint64_t expected;
  } cases[] = {
      {"per_setting_ms", options.limits.per_setting_ms, 2000},
      {"total_ms", options.limits.total_ms, 60000},
      {"max_bytes", options.limits.max_bytes, 4096},
      {"fast_ms", options.timing.fast_ms, 100},
      {"extended_ms", options.timing.extended_ms, 300},
      {"switch_settle_ms", options.timing.switch_settle_ms, 20},
      {"probe_wait_ms", options.timing.probe_wait_ms, 300},
      {"max_probe_wait_ms", options.timing.max_probe_wait_ms, 1000},
      {"max_follow_ms", options.timing.max_follow_ms, 12000},
      {"min_frames", options.min_frames, 3},
      {"max_matches", options.max_matches, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.expected);
  }
  EXPECT_DOUBLE_EQ(options.tie_margin, 0.1);
  EXPECT_TRUE(options.probe_commands);
  EXPECT_FALSE(options.include_drafts);
  EXPECT_EQ(options.thoroughness, brv_weigh::detection::Thoroughness::FirstClear);
  EXPECT_TRUE(options.probes.empty());
  EXPECT_FALSE(options.hint);
  EXPECT_FALSE(options.progress);
  // The cancel flag must exist and start unset; the assertion guards the dereference that follows.
  ASSERT_TRUE(options.cancel);
  EXPECT_FALSE(options.cancel->load());
}

// A registry with the simulator's profile and the draft "acme-x1".
std::shared_ptr<const brv_weigh::protocol::Registry> names() {
  auto built = scale::driver::build({devices_test::profile_document("acme-x1")});
  EXPECT_TRUE(built) << built.error();
  return *built;
}

// One stop bit and the default flow control, which is all the reports below need.
SerialSettings line(std::uint32_t baud, std::uint8_t bits, Parity parity) { return {baud, bits, parity, 1, {}}; }

ProfileScore score(std::string id, bool qualifies, std::optional<brv_weigh::reading::Reading> example = std::nullopt) {
  ProfileScore s;
  s.profile_id = std::move(id);
  s.qualifies = qualifies;
  s.example = std::move(example);
  return s;
}

// Each case feeds a report to `settings_answer` and compares the dumped JSON as text.
// nlohmann::json sorts object keys, so the expected strings are in alphabetical order.
TEST(SettingsAnswer, FoundAndNotFound) {
  brv_weigh::reading::Reading stable;
  stable.value = *brv_weigh::Decimal::parse("58870");
  stable.unit = brv_weigh::reading::Unit::Kg;
  stable.stability = brv_weigh::reading::Stability::Stable;
  // Stability reported by the device itself is what makes `device_stability` true in the answer.
  stable.stability_source = brv_weigh::reading::StabilitySource::Device;
  // Left at its defaults, so value and unit come out as null and both stability fields as false.
  brv_weigh::reading::Reading bare;

  SettingsMatch clear{.profiles = {score("dravenley-simulator", true, stable)}, .settings = line(9600, 8, Parity::None)};
  SettingsMatch draft{.profiles = {score("acme-x1", true, bare)}, .needs_confirmation = true,
                      .settings = line(19200, 7, Parity::Even)};
  // Ambiguous and needing confirmation at once: the answer says "ambiguous", so that flag wins.
  // The first profile's id is in no registry, which makes `profile_name` null while the id is
  // still given.
  SettingsMatch both{.profiles = {score("gone", true), score("acme-x1", true)}, .ambiguous = true,
                     .needs_confirmation = true, .settings = line(4800, 7, Parity::Odd)};
  // An unmatched entry must never be taken as the result. It stands first in the "clear" case,
  // where the match after it is chosen.
  SettingsMatch unmatched{.profiles = {score("acme-x1", false)}, .unmatched = true, .settings = line(2400, 8, Parity::None)};
  SettingReport silent{.settings = line(9600, 8, Parity::None)};
  // Twelve bytes came in at this setting, which separates "no profile understands it" from
  // "nothing came". The answer then gives this 1200 baud line, not the silent 9600 or the
  // unmatched 2400.
  SettingReport heard{.settings = line(1200, 7, Parity::Even), .bytes_received = 12};

  struct Case {
    const char* name;
    DetectionReport report;
    std::string answer;
  } cases[] = {
      {"clear", DetectionReport{.matches = {unmatched, clear}},
       R"({"confidence":"clear","example":{"device_stability":true,"stable":true,"unit":"kg","value":"58870"},)"
       R"("found":true,"message":"Found: Dravenley console scale simulator at 9600.","profile_id":"dravenley-simulator",)"
       R"("profile_name":"Dravenley console scale simulator","settings":{"baud_rate":9600,"data_bits":8,)"
       R"("parity":"none","stop_bits":1}})"},
      {"draft", DetectionReport{.matches = {draft}},
       R"({"confidence":"needs_confirmation","example":{"device_stability":false,"stable":false,"unit":null,)"
       R"("value":null},"found":true,"message":"A draft profile fits. Check the readings before saving.",)"
       R"("profile_id":"acme-x1","profile_name":"Dravenley console scale simulator","settings":{"baud_rate":19200,)"
       R"("data_bits":7,"parity":"even","stop_bits":1}})"},
      {"ambiguous, name gone", DetectionReport{.matches = {both}},
       R"({"confidence":"ambiguous","example":null,"found":true,"message":"More than one profile fits what the )"
       R"(scale sends. Check the readings before saving.","profile_id":"gone","profile_name":null,)"
       R"("settings":{"baud_rate":4800,"data_bits":7,"parity":"odd","stop_bits":1}})"},
      {"nothing came", DetectionReport{.settings = {silent}},
       R"({"confidence":"unknown","example":null,"found":false,"message":"Nothing came from the scale. Check the )"
       R"(cable and that the scale is on and set to send.","profile_id":null,"profile_name":null,"settings":null})"},
      {"no profile reads it", DetectionReport{.settings = {silent, heard}, .matches = {unmatched}},
       R"({"confidence":"unknown","example":null,"found":false,"message":"The scale sends data, but no profile )"
       R"(here understands it. Import a profile for it.","profile_id":null,"profile_name":null,)"
       R"("settings":{"baud_rate":1200,"data_bits":7,"parity":"even","stop_bits":1}})"},
  };
  // The draft in this registry is the simulator's document with another id, version and status, so
  // both profiles carry the same display name in the answers.
  const auto registry = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_answer(c.report, *registry).dump(), c.answer);
  }
}

// Starts with nobody on the list, so each test adds or signs in the people it needs. The helpers
// replace the whole saved devices document, so a later call drops what an earlier one saved.
class FindSettingsCommand : public devices_test::AdminFixture {
 protected:
  // A saved serial weighbridge on `port`, started; `typed_in` are the typed-in ports saved with it.
  scale::config::DeviceConfig run_scale_on(const std::string& port, std::vector<std::string> typed_in = {}) {
    auto device = device_named("wb-1", std::nullopt);
    device.name = "Weighbridge scale";
    device.serial.port = port;
    device.enabled = true;
    scale::config::DevicesConfig document;
    document.devices = {device};
    document.manual_ports = std::move(typed_in);
    save_devices(document);
    // Saving does not start a device in this fixture, so the Reader is started directly with the
    // same record.
    reader_->start(device, "hash");
    return device;
  }
  // Makes `port` known to the console as a typed-in port, with no device on it. Without this the
  // command would refuse the pseudo-terminal as not being a port of this PC.
  void name_port(const std::string& port) {
    scale::config::DevicesConfig document;
    document.manual_ports = {port};
    save_devices(document);
  }
};

// An indicator that keeps still until the search has set up its line, does `meanwhile`, and only
// then sends its frames: whatever it does is done while the search runs.
class LateIndicator {
 public:
  LateIndicator(std::string frame, std::function<void()> meanwhile) {
    if (!terminal_.ready()) return;
    // Opens the line's end of the terminal as well, to read the settings the search applies.
    // O_NOCTTY keeps it from becoming the process's controlling terminal.
    line_ = ::open(terminal_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The thread gets its own copy of the descriptor. The settings are read before the thread
    // starts, so they are those from before any search.
    const int line = line_;
    termios before{};
    ::tcgetattr(line, &before);
    sender_ = std::thread([this, line, before, frame = std::move(frame), meanwhile = std::move(meanwhile)] {
      bool searching = false;
      while (!stop_.load()) {
        if (!searching) {
          termios now{};
          // A changed input speed is the sign that the search has set up the line. If its first
          // setting had the starting speed, the change would be noticed only at a later setting.
          searching = ::tcgetattr(line, &now) == 0 && cfgetispeed(&now) != cfgetispeed(&before);
          // Runs once, on this thread, since `searching` stays true afterwards. It finishes before
          // the first frame is sent, so its effect is in place before the search can match
          // anything.
          if (searching) meanwhile();
        }
        if (searching) terminal_.send(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the indicator's own pace
      }
    });
  }
  ~LateIndicator() {
    // The thread uses `terminal_` and the descriptor, so it is stopped and joined before either
    // goes away. It is not joinable if the terminal was not ready and the constructor returned
    // early.
    stop_.store(true);
    if (sender_.joinable()) sender_.join();
    if (line_ >= 0) ::close(line_);
  }
  // The thread holds `this`, so a copy could not share or take over the running sender.
  LateIndicator(const LateIndicator&) = delete;
  LateIndicator& operator=(const LateIndicator&) = delete;
  bool ready() const { return terminal_.ready() && line_ >= 0; }
  const std::string& path() const { return terminal_.path(); }

 private:
  brv_weigh::transport::testing::PseudoTerminal terminal_;
  int line_ = -1;  // the line's own end, to see the settings the search gives it
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// A confirmed profile that reads the simulator's frames ended by a bare line feed, which the
// simulator's own profile (ended by CR LF) cannot frame.
std::string line_feed_profile(std::string_view id, std::string_view name) {
  json document = devices_test::profile_value(id, 1, "confirmed");
  document["name"] = name;
  // The profile text spells its delimiter as an escape, so this is a backslash and an n, not a
  // line feed character.
  document["framing"]["delimiter"] = "\\n";
  for (json& sample : document["samples"]) {
    std::string frame = sample["frame"];
    // Replaces the four characters \r\n, as spelled in the sample, with the two characters \n, so
    // the samples agree with the new delimiter. A sample without them would make `replace` throw,
    // because `find` returns npos.
    frame.replace(frame.find("\\r\\n"), 4, "\\n");
    sample["frame"] = frame;
  }
  return document.dump(2);
}

TEST_F(FindSettingsCommand, TheFoundProfileIsNamedAsTheRegistryHoldsItOnceTheSearchHasEnded) {
  sign_in_admin();
  const std::string before = line_feed_profile("acme-lf", "Acme LF");
  // `reload` returns the problems it met, so an empty result means the profile was accepted.
  ASSERT_TRUE(profiles_->reload({before}).empty());
  struct Case {
    const char* name;
    std::vector<std::string> meanwhile;  // the imported profiles once the search has begun
    json profile_name;
    std::string message_start;
  } cases[] = {
      {"renamed", {line_feed_profile("acme-lf", "Acme LF renamed")}, "Acme LF renamed", "Found: Acme LF renamed at "},
      {"removed", {}, nullptr, "Found: acme-lf at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have renamed or removed the profile, so the original is loaded again.
    ASSERT_TRUE(profiles_->reload({before}).empty());
    // The profiles change after the search has begun and before it receives a frame. The bare line
    // feed rules out the built-in simulator profile, leaving acme-lf to fit.
    LateIndicator indicator("P+058870\n", [&] { profiles_->reload(c.meanwhile); });
    ASSERT_TRUE(indicator.ready());
    name_port(indicator.path());
    const auto found = call("find_settings", {{"port", indicator.path()}});
    ASSERT_TRUE(found.ok) << found.sentence;
    const json answer = json::parse(found.json);
    EXPECT_EQ(answer["profile_id"], "acme-lf");
    EXPECT_EQ(answer["confidence"], "clear");
    // The profile is found either way, but its name is looked up after the search. Once removed,
    // it has a null name and the message falls back to the id.
    EXPECT_EQ(answer["profile_name"], c.profile_name);
    EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message_start)) << answer["message"];
  }
}

TEST_F(FindSettingsCommand, RefusalsBeforeAnythingIsOpened) {
  add_person("op-bo", "Bo", operators::OperatorRole::operator_, "222222");
  sign_in("op-bo");
  // The port is blank as well, yet the operator gets the sentence about the role, so the right to
  // search is checked before the port.
  EXPECT_EQ(answer("find_settings", {{"port", "   "}}), R"("Only a Console Admin can do this. Ask them to sign in.")");
  sign_in_admin();
  EXPECT_EQ(answer("find_settings", {{"port", "   "}}), R"("Choose the port the scale is plugged into first.")");
  // The path exists on the machine but is neither a port of this PC nor a saved one, so it is
  // refused by name.
  EXPECT_EQ(answer("find_settings", {{"port", "/etc/passwd"}}),
            R"("/etc/passwd is not a serial port of this PC. Choose the port from the list.")");
  EXPECT_EQ(answer("find_settings", {{"port", 5}}),
            R"("The console was given \"port\" as the number 5, but it needs text.")");
  // Refused calls must leave no entry saying that settings were found.
  for (const auto& action : audit_actions()) EXPECT_NE(action, "device.settings_found");
}

TEST_F(FindSettingsCommand, FindsTheSimulatorOnATerminalThatSendsItsFrames) {
  sign_in_admin();
  // The frame P+058870 is read as "58870": the sign and the leading zero do not appear in the
  // value.
  devices_test::SendingIndicator indicator("P+058870\r\n");
  ASSERT_TRUE(indicator.ready());
  name_port(indicator.path());
  const std::string expected =
      R"({"confidence":"clear","example":{"device_stability":true,"stable":true,"unit":"kg","value":"58870"},)"
      R"("found":true,"message":"Found: Dravenley console scale simulator at 9600.","profile_id":"dravenley-simulator",)"
      R"("profile_name":"Dravenley console scale simulator","settings":{"baud_rate":9600,"data_bits":8,)"
      R"("parity":"none","stop_bits":1}})";
  EXPECT_EQ(answer("find_settings", {{"port", indicator.path()}}), expected);
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.settings_found");
  EXPECT_EQ(entry.target, indicator.path());
  EXPECT_EQ(entry.actor_id, "op-ada");
  // The audit entry keeps the same answer the caller received, down to the text.
  EXPECT_EQ(entry.new_value->dump(), expected);
}

TEST_F(FindSettingsCommand, ADeviceReadingThePortIsStoppedOnlyForItselfAndStartedAgain) {
  sign_in_admin();
  devices_test::SendingIndicator indicator("P+058870\r\n");
  ASSERT_TRUE(indicator.ready());
  run_scale_on(indicator.path());
  ASSERT_TRUE(reader_->is_running("wb-1"));

  EXPECT_EQ(call("find_settings", {{"port", indicator.path()}}).sentence,
            "Weighbridge scale is reading this port now. Disconnect it (row menu \u2192 Disconnect) and try again.");
  // Naming some other device does not help: the port is released only for the device that is
  // reading it.
  EXPECT_EQ(call("find_settings", {{"port", indicator.path()}, {"deviceId", "other"}}).sentence,
            "Weighbridge scale is reading this port now. Disconnect it (row menu \u2192 Disconnect) and try again.");
  EXPECT_TRUE(reader_->is_running("wb-1"));

  // With its own id the reading device is stopped for the search, and the last check shows it
  // running again afterwards.
  const auto found = call("find_settings", {{"port", indicator.path()}, {"deviceId", "wb-1"}});
  ASSERT_TRUE(found.ok) << found.sentence;
  EXPECT_EQ(json::parse(found.json)["profile_id"], "dravenley-simulator");
  EXPECT_TRUE(reader_->is_running("wb-1"));
}

TEST_F(FindSettingsCommand, ARunningSimulatorsPortIsAnsweredAsInUseBeforeAnyOtherCheck) {
  sign_in_admin();
  auto device = device_named("sim-1", std::nullopt);
  device.name = "Simulated scale";
  device.connection = scale::config::Connection::simulator;
  device.serial.port = "";
  scale::config::DevicesConfig document;
  document.devices = {device};
  save_devices(document);
  reader_->start(device, "hash");
  ASSERT_TRUE(reader_->is_running("sim-1"));

  EXPECT_EQ(call("find_settings", {{"port", "sim://SIM-1"}}).sentence,
            "Simulated scale is reading this port now. Disconnect it (row menu \u2192 Disconnect) and try again.");
  EXPECT_TRUE(reader_->is_running("sim-1"));
  // For itself the search runs (no serial line answers there) and the simulator starts again.
  const auto searched = call("find_settings", {{"port", "sim://SIM-1"}, {"deviceId", "sim-1"}});
  ASSERT_TRUE(searched.ok) << searched.sentence;
  // Finding nothing is still a successful call; `found` carries the outcome.
  EXPECT_EQ(json::parse(searched.json)["found"], false);
  EXPECT_TRUE(reader_->is_running("sim-1"));
}

TEST_F(FindSettingsCommand, AnyPortASavedDeviceNamesMayBeSearched) {
  sign_in_admin();
  devices_test::SendingIndicator indicator("P+058870\r\n");
  ASSERT_TRUE(indicator.ready());
  auto device = device_named("net-1", std::nullopt);
  device.connection = scale::config::Connection::tcp;
  device.tcp = scale::config::TcpConfig{.host = "127.0.0.1", .port = 4001, .connect_timeout_ms = 3000,
                                        .read_timeout_ms = 1000};
  // No port is typed in and the device is not started, so this leftover field on a network scale
  // is what lets the port be searched.
  device.serial.port = indicator.path();  // kept from when it was a serial scale
  scale::config::DevicesConfig document;
  document.devices = {device};
  save_devices(document);
  const auto found = call("find_settings", {{"port", indicator.path()}});
  ASSERT_TRUE(found.ok) << found.sentence;
  EXPECT_EQ(json::parse(found.json)["profile_id"], "dravenley-simulator");
}

TEST_F(FindSettingsCommand, APortDifferingOnlyInCaseIsNotInUse) {
  sign_in_admin();
  devices_test::SendingIndicator indicator("P+058870\r\n");
  ASSERT_TRUE(indicator.ready());
  const std::string other_case = util::to_upper(indicator.path());
  // Guards the test itself: if the path had no lower-case letters, both names would be the same
  // port.
  ASSERT_NE(other_case, indicator.path());
  // The upper-case name is saved as a typed-in port, so the command accepts it and the test
  // reaches the in-use check.
  run_scale_on(indicator.path(), {other_case});
  ASSERT_TRUE(reader_->is_running("wb-1"));

  // Nothing is stopped: the search runs on the other name, where nothing answers.
  const auto searched = call("find_settings", {{"port", other_case}});
  ASSERT_TRUE(searched.ok) << searched.sentence;
  EXPECT_EQ(json::parse(searched.json)["found"], false);
  EXPECT_TRUE(reader_->is_running("wb-1"));
  // A search that found nothing is logged too, under the port name exactly as it was given.
  EXPECT_EQ(audit_entries().back().target, other_case);
}

}  // namespace
}  // namespace devices
