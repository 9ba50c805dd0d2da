// The protected view, the configuration hash and the seal hash.
#include "scale/config_hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "json/read.h"
#include "scale/config_json.h"

namespace scale::config {
namespace {

using Json = nlohmann::json;

// The parse result is used unchecked, so the text must be a valid decimal.
brv_weigh::Decimal dec(const char* text) { return *brv_weigh::Decimal::parse(text); }

// SHA-256 gives 32 bytes, written as two lowercase hex digits each, hence 64.
bool is_hash_text(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ConfigHash, WorkedExampleOfTheOldSettingsOnCom3) {
  // The expected text below shows the rules of the hashed form: keys sorted at every level, no
  // spaces, settings that are not set written as null and not left out, and decimals such as the
  // band written as text. A change to any of these changes the hash of every device.
  const DeviceConfig device = migrated_device("COM3", 9600);
  const std::string expected_text =
      R"({"device":{"connection":"serial","device_type":"scale","implied_decimals":null,"legal":{"e":null,)"
      R"("jurisdiction":null,"legal_for_trade":false,"max":null,"min":null},"link":"rs232","printer":null,)"
      R"("serial":{"baud":9600,"data_bits":8,"dtr_on":true,"fingerprint":null,"flow":"none","parity":"none",)"
      R"("port":"COM3","rts_on":true,"stop_bits":"1","xoff_char":19,"xon_char":17},"stability":{"band":"0",)"
      R"("enabled":false,"readings":5,"window_ms":1000},"tcp":null,"unit":null,"weigh_profile":null},)"
      R"("profile":null})";
  EXPECT_EQ(canonical(Json{{"device", device.protected_view()}, {"profile", nullptr}}), expected_text);
  // SHA-256 of that line, worked out apart from this code.
  EXPECT_EQ(config_hash(device, std::nullopt), "7baf4fa6764eff21bf62362e82467aa4486407be5c21531760bdc42c123c9627");
  // Ties the two checks above together: the configuration hash is the digest of exactly this text,
  // with nothing added.
  EXPECT_EQ(hex_digest(expected_text), config_hash(device, std::nullopt));
}

// Known SHA-256 results. Other tests here use hex_digest to work out what they expect, so it is
// pinned on its own first.
TEST(ConfigHash, HexDigestIsSha256) {
  EXPECT_EQ(hex_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Fills in every optional block that the edits below reach into. An edit such as d.tcp->port would
// otherwise go through an empty optional, and resetting a block that was never there would change
// nothing.
DeviceConfig base_device() {
  DeviceConfig device = migrated_device("COM3", 9600);
  device.weigh_profile = "acme-1";
  device.tcp = TcpConfig{"10.0.0.5", 4001, TcpProtocol::tcp, 3000, 100, false};
  device.printer = scale::config::PrinterSettings{};
  device.serial.rs485 = Rs485Config{};
  return device;
}

TEST(ConfigHash, WhichEditsChangeIt) {
  // Each edit touches one thing. The settings marked false are absent from the protected view, so
  // a sealed device can be renamed or have its reconnecting tuned under the same hash. Those
  // marked true count even while not in use: the base device is on a serial port, and its TCP and
  // printer settings still change the hash. The serial time-outs do not count, but the TCP ones
  // do.
  struct Case {
    const char* name;
    std::function<void(DeviceConfig&)> edit;
    bool changes;
  } cases[] = {
      {"rename", [](DeviceConfig& d) { d.name = "Other"; }, false},
      {"new id", [](DeviceConfig& d) { d.id = "other-id"; }, false},
      {"disable", [](DeviceConfig& d) { d.enabled = false; }, false},
      {"reconnect initial", [](DeviceConfig& d) { d.reconnect.initial_ms = 5; }, false},
      {"reconnect max", [](DeviceConfig& d) { d.reconnect.max_ms = 5; }, false},
      {"reconnect attempts", [](DeviceConfig& d) { d.reconnect.max_attempts = 3; }, false},
      {"display step", [](DeviceConfig& d) { d.normalize.resolution = dec("5"); }, false},
      {"rounding", [](DeviceConfig& d) { d.normalize.rounding = normalize::Rounding::down; }, false},
      {"stale time", [](DeviceConfig& d) { d.normalize.stale_ms = 1; }, false},
      {"simulator settings", [](DeviceConfig& d) { d.simulator = simulator::SimulatorConfig{}; }, false},
      {"xon limit", [](DeviceConfig& d) { d.serial.xon_limit = 1; }, false},
      {"xoff limit", [](DeviceConfig& d) { d.serial.xoff_limit = 1; }, false},
      {"read time-out", [](DeviceConfig& d) { d.serial.read_timeout_ms = 1; }, false},
      {"write time-out", [](DeviceConfig& d) { d.serial.write_timeout_ms = 1; }, false},
      {"rs485", [](DeviceConfig& d) { d.serial.rs485->turnaround_ms = 9; }, false},
      {"no rs485", [](DeviceConfig& d) { d.serial.rs485.reset(); }, false},
      {"baud", [](DeviceConfig& d) { d.serial.baud = 19200; }, true},
      {"port", [](DeviceConfig& d) { d.serial.port = "COM4"; }, true},
      {"data bits", [](DeviceConfig& d) { d.serial.data_bits = 7; }, true},
      {"parity", [](DeviceConfig& d) { d.serial.parity = Parity::Even; }, true},
      {"stop bits", [](DeviceConfig& d) { d.serial.stop_bits = StopBits::two; }, true},
      {"flow", [](DeviceConfig& d) { d.serial.flow = FlowControl::xon_xoff; }, true},
      {"xon char", [](DeviceConfig& d) { d.serial.xon_char = 1; }, true},
      {"xoff char", [](DeviceConfig& d) { d.serial.xoff_char = 1; }, true},
      {"dtr", [](DeviceConfig& d) { d.serial.dtr_on = false; }, true},
      {"rts", [](DeviceConfig& d) { d.serial.rts_on = false; }, true},
      {"fingerprint", [](DeviceConfig& d) { d.serial.fingerprint = discovery::Fingerprint{}; }, true},
      {"link", [](DeviceConfig& d) { d.link = Link::rs485; }, true},
      {"device type", [](DeviceConfig& d) { d.device_type = DeviceType::weigh_scale; }, true},
      {"implied decimals", [](DeviceConfig& d) { d.implied_decimals = 2; }, true},
      {"unit", [](DeviceConfig& d) { d.unit = normalize::Unit::kg; }, true},
      {"profile id", [](DeviceConfig& d) { d.weigh_profile = "acme-2"; }, true},
      {"empty profile id", [](DeviceConfig& d) { d.weigh_profile = ""; }, true},
      {"tcp host", [](DeviceConfig& d) { d.tcp->host = "10.0.0.6"; }, true},
      {"tcp port", [](DeviceConfig& d) { d.tcp->port = 4002; }, true},
      {"tcp protocol", [](DeviceConfig& d) { d.tcp->protocol = TcpProtocol::udp; }, true},
      {"tcp connect time-out", [](DeviceConfig& d) { d.tcp->connect_timeout_ms = 1; }, true},
      {"tcp read time-out", [](DeviceConfig& d) { d.tcp->read_timeout_ms = 1; }, true},
      {"tcp keep-alive", [](DeviceConfig& d) { d.tcp->keepalive = true; }, true},
      {"stability on", [](DeviceConfig& d) { d.normalize.stability.enabled = true; }, true},
      {"stability readings", [](DeviceConfig& d) { d.normalize.stability.readings = 3; }, true},
      {"stability band", [](DeviceConfig& d) { d.normalize.stability.band = dec("0.5"); }, true},
      {"stability window", [](DeviceConfig& d) { d.normalize.stability.window_ms = 3; }, true},
      {"legal for trade", [](DeviceConfig& d) { d.legal.legal_for_trade = true; }, true},
      {"jurisdiction", [](DeviceConfig& d) { d.legal.jurisdiction = "EU"; }, true},
      {"legal min", [](DeviceConfig& d) { d.legal.min = dec("20"); }, true},
      {"legal max", [](DeviceConfig& d) { d.legal.max = dec("60000"); }, true},
      {"legal e", [](DeviceConfig& d) { d.legal.e = dec("20"); }, true},
      {"printer paper", [](DeviceConfig& d) { d.printer->paper = scale::config::Paper::mm58; }, true},
      {"printer cutter", [](DeviceConfig& d) { d.printer->cutter = false; }, true},
      {"printer target", [](DeviceConfig& d) { d.printer->target = "EPSON"; }, true},
      {"printer time-out", [](DeviceConfig& d) { d.printer->timeout_ms = 1; }, true},
      {"no printer settings", [](DeviceConfig& d) { d.printer.reset(); }, true},
      {"no tcp settings", [](DeviceConfig& d) { d.tcp.reset(); }, true},
  };
  const DeviceConfig base = base_device();
  const std::string base_hash = config_hash(base, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row, so the edits don't add up.
    DeviceConfig edited = base;
    c.edit(edited);
    const std::string hash = config_hash(edited, std::nullopt);
    // An empty or malformed text would also differ from the base hash and pass as a change, so the
    // shape is checked first.
    EXPECT_TRUE(is_hash_text(hash)) << hash;
    EXPECT_EQ(hash != base_hash, c.changes);
  }
}

TEST(ConfigHash, TheSavedProfileIdCountsOnlyWhereTheDeviceIsReadWithIt) {
  DeviceConfig simulated = base_device();
  // On the simulator the view names the simulator's fixed profile in place of the saved id.
  // Editing the saved one therefore has no effect on the hash.
  simulated.connection = Connection::simulator;
  const std::string simulated_hash = config_hash(simulated, std::nullopt);
  simulated.weigh_profile = "something-else";
  EXPECT_EQ(config_hash(simulated, std::nullopt), simulated_hash);
  EXPECT_EQ(simulated.protected_view()["weigh_profile"], "dravenley-simulator");

  DeviceConfig printer_device = base_device();
  // A printer is not read with a weigh profile, so the view gives null whatever id is saved.
  printer_device.device_type = DeviceType::printer;
  const std::string before = config_hash(printer_device, std::nullopt);
  printer_device.weigh_profile = "something-else";
  EXPECT_EQ(config_hash(printer_device, std::nullopt), before);
  EXPECT_TRUE(printer_device.protected_view()["weigh_profile"].is_null());
}

TEST(ConfigHash, TheProfileContentCounts) {
  const DeviceConfig device = base_device();
  // The two differ only in the version. The id is also in the device part, so equal ids show that
  // it is the content of the profile that moves the hash.
  const Json profile = {{"id", "acme-1"}, {"version", 1}};
  const Json changed = {{"id", "acme-1"}, {"version", 2}};
  const std::string none = config_hash(device, std::nullopt);
  EXPECT_NE(config_hash(device, profile), none);
  EXPECT_NE(config_hash(device, changed), config_hash(device, profile));
  // A JSON null and no profile at all are written the same way, as "profile":null.
  EXPECT_EQ(config_hash(device, Json(nullptr)), none);
}

TEST(ConfigHash, KeyOrderOfTheTextDoesNotCountButDecimalDigitsDo) {
  // The same settings with the keys in another order, at the top and inside "serial" and "legal".
  // The text is read into a device and written again sorted, so the order is lost before hashing.
  auto first = json::read_text<DeviceConfig>(
      R"({"id":"a","name":"A","legal":{"max":"60000","e":"20"},"serial":{"port":"COM1","baud":4800}})");
  auto second = json::read_text<DeviceConfig>(
      R"({"serial":{"baud":4800,"port":"COM1"},"legal":{"e":"20","max":"60000"},"name":"A","id":"a"})");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(config_hash(*first, std::nullopt), config_hash(*second, std::nullopt));

  // 20 and 20.0 are equal as numbers, but a decimal is hashed with the digits it was given.
  // Retyping a limit with another number of decimals thus gives a different hash.
  auto plain = json::read_text<DeviceConfig>(R"({"id":"a","name":"A","legal":{"e":"20"}})");
  auto with_fraction = json::read_text<DeviceConfig>(R"({"id":"a","name":"A","legal":{"e":"20.0"}})");
  ASSERT_TRUE(plain && with_fraction);
  EXPECT_NE(config_hash(*plain, std::nullopt), config_hash(*with_fraction, std::nullopt));
}

TEST(SealHash, BindsTheVersionAndTheModuleChecksum) {
  const std::string hash = config_hash(base_device(), std::nullopt);
  const std::string sealed = seal_hash(hash, "0.0.1", "abc123");
  EXPECT_TRUE(is_hash_text(sealed));
  // The exact form: the configuration hash, the version and the checksum, one to a line, with no
  // newline at the end.
  EXPECT_EQ(sealed, hex_digest(hash + "\n0.0.1\nabc123"));
  EXPECT_NE(seal_hash(hash, "0.0.2", "abc123"), sealed);
  EXPECT_NE(seal_hash(hash, "0.0.1", "abc124"), sealed);
}

// Profiles by id, standing in for the shared registry.
class FakeProfiles final : public ProfileLookup {
 public:
  std::optional<Json> profile_value(std::string_view id) const override {
    // Counted before the search, so a lookup that finds nothing counts too. The method is const,
    // which is why the counter is mutable.
    ++lookups;
    const auto found = profiles.find(std::string(id));
    if (found == profiles.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, Json> profiles;
  mutable int lookups = 0;
};

TEST(DeviceConfigHash, TakesTheProfileTheDeviceIsReadWith) {
  FakeProfiles registry;
  const Json simulator_profile = {{"id", "dravenley-simulator"}, {"version", 1}};
  // Registered from the start, though only the simulated device further down should pick it up.
  registry.profiles["dravenley-simulator"] = simulator_profile;

  DeviceConfig scale_device = base_device();
  scale_device.weigh_profile = "acme-1";
  // An id the registry doesn't know is no error: the device is hashed as if it had no profile. Its
  // id still counts, through the device part.
  const std::string not_registered = device_config_hash(scale_device, registry);
  EXPECT_EQ(not_registered, config_hash(scale_device, std::nullopt));
  registry.profiles["acme-1"] = Json{{"id", "acme-1"}, {"version", 1}};
  const std::string registered = device_config_hash(scale_device, registry);
  EXPECT_NE(registered, not_registered);
  EXPECT_EQ(registered, config_hash(scale_device, registry.profiles["acme-1"]));
  // Same id, new content. The registry is asked on each call, so the hash follows the change.
  registry.profiles["acme-1"] = Json{{"id", "acme-1"}, {"version", 2}};
  EXPECT_NE(device_config_hash(scale_device, registry), registered);
  // A registered value that is not an object is treated like a missing one.
  registry.profiles["acme-1"] = Json::array();
  EXPECT_EQ(device_config_hash(scale_device, registry), not_registered);

  DeviceConfig simulated = base_device();
  simulated.connection = Connection::simulator;
  // "acme-1" is in the registry too, but the profile taken is the simulator's, the one this device
  // is read with.
  simulated.weigh_profile = "acme-1";
  EXPECT_EQ(device_config_hash(simulated, registry), config_hash(simulated, simulator_profile));

  DeviceConfig printer_device = base_device();
  printer_device.device_type = DeviceType::printer;
  // Set to zero here so that the count at the end covers just the two devices below.
  registry.lookups = 0;
  EXPECT_EQ(device_config_hash(printer_device, registry), config_hash(printer_device, std::nullopt));
  // With no saved id there is nothing to ask for, so like the printer this device must not reach
  // the registry.
  scale_device.weigh_profile.reset();
  EXPECT_EQ(device_config_hash(scale_device, registry), config_hash(scale_device, std::nullopt));
  EXPECT_EQ(registry.lookups, 0);
}

}  // namespace
}  // namespace scale::config
