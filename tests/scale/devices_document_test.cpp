// The devices document: lenient loading that sets unusable entries aside untouched, writing,
// saving into the station settings, and the device made from the old scale settings.
#include "scale/devices_document.h"

#include <gtest/gtest.h>

#include <set>

#include "core/test_app.h"
#include "json/read.h"
#include "json/write.h"
#include "scale/config_json.h"
#include "scale/validate.h"

namespace scale::config {
namespace {

using Json = nlohmann::json;

// Text that is not JSON marks the test as failed but does not stop it: the caller goes on with a
// null value.
Json parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << value.error();
  return value.value_or(Json());
}

DevicesConfig load(std::string_view text) { return DevicesConfig::from_value(parse(text)); }

// A document with the one device described by `members` beside a valid id and name.
DevicesConfig with_device(std::string_view members) {
  return load(std::string(R"({"devices":[{"id":"d1","name":"Scale")") + std::string(members) + "}]}");
}

// One bad entry must not cost the user the good ones beside it. Entries that cannot be read are
// kept as the JSON they were, whether objects or plain strings. A primary_scale that matches no
// device is kept as well, and primary() then gives null, so callers have to check it.
TEST(DevicesDocument, UnreadableEntriesRoundTripUntouched) {
  const DevicesConfig loaded = load(R"({
    "schema_version": 1,
    "devices": [
      {"id": "a", "name": "Weighbridge", "serial": {"port": "COM3"}},
      {"id": 5, "name": []},
      "nonsense"
    ],
    "primary_scale": "x"
  })");
  ASSERT_EQ(loaded.devices.size(), 1u);
  EXPECT_EQ(loaded.devices[0].serial.port, "COM3");
  ASSERT_EQ(loaded.unreadable.size(), 2u);
  EXPECT_EQ(loaded.unreadable[0], parse(R"({"id": 5, "name": []})"));
  EXPECT_EQ(loaded.unreadable[1], "nonsense");
  EXPECT_EQ(loaded.primary_scale, "x");
  EXPECT_EQ(loaded.primary(), nullptr);

  // Writing moves the bad entries from devices to the separate unreadable list. Loading that and
  // writing it once more must change nothing, otherwise entries would be lost or doubled with each
  // save.
  const Json written = to_value(loaded);
  EXPECT_EQ(written["unreadable"], parse(R"([{"id": 5, "name": []}, "nonsense"])"));
  const DevicesConfig again = DevicesConfig::from_value(written);
  EXPECT_EQ(again.devices.size(), 1u);
  EXPECT_EQ(again.unreadable, loaded.unreadable);
  EXPECT_EQ(to_value(again), written);
}

// Entries newly set aside come first, followed by those that were already in the unreadable list,
// each group in its own order.
TEST(DevicesDocument, SetAsideEntriesStayInOrderAfterTheNewOnes) {
  const DevicesConfig loaded = load(R"({"devices":[{"id":"b","name":""}],"unreadable":[{"old":true},7]})");
  EXPECT_TRUE(loaded.devices.empty());
  ASSERT_EQ(loaded.unreadable.size(), 3u);
  EXPECT_EQ(loaded.unreadable[0], parse(R"({"id":"b","name":""})"));
  EXPECT_EQ(loaded.unreadable[1], parse(R"({"old":true})"));
  EXPECT_EQ(loaded.unreadable[2], 7);
}

// Loading has two hurdles: the entry must read as a device, and the device must pass the checks.
// Several rows clear only the first: 7 implied decimals where 6 is the limit, 1.5 stop bits with 8
// data bits, a tcp connection without tcp settings, and baud 0. Either way the entry lands in
// unreadable and is never dropped, which is why the two counts add up to one.
TEST(DevicesDocument, DevicesThatReadButFailTheChecksAreSetAside) {
  struct Case {
    const char* members;
    bool loads;
  } cases[] = {
      {R"(,"normalize":{"resolution":5})", false},
      {R"(,"normalize":{"resolution":"5"})", true},
      {R"(,"serial":null)", false},
      {"", true},
      {R"(,"tcp":{"host":"h","port":1,"protocol":"tcp","connect_timeout_ms":1,"read_timeout_ms":1})", false},
      {R"(,"tcp":null)", true},
      {R"(,"unit":"KG")", false},
      {R"(,"unit":"kg")", true},
      {R"(,"implied_decimals":7)", false},
      {R"(,"implied_decimals":6)", true},
      {R"(,"serial":{"stop_bits":"1.5","data_bits":8})", false},
      {R"(,"connection":"tcp","tcp":null)", false},
      {R"(,"serial":{"baud":0})", false},
      {R"(,"profile":{"vendor":"x"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const DevicesConfig loaded = with_device(c.members);
    EXPECT_EQ(loaded.devices.size(), c.loads ? 1u : 0u);
    EXPECT_EQ(loaded.unreadable.size(), c.loads ? 0u : 1u);
  }
  // An id or name must have visible content. The second name holds only spaces and a no-break
  // space, so a check that strips plain spaces alone would let it through.
  for (const char* blank : {R"({"id":"","name":"Scale"})", R"({"id":"d","name":" \u00a0 "})"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(load(std::string(R"({"devices":[)") + blank + "]}").unreadable.size(), 1u);
  }
}

// A device that loads is written from its fields, so keys it does not know are lost. Only entries
// that were set aside keep their original JSON.
TEST(DevicesDocument, AnOldProfileKeyIsDroppedOnWriting) {
  const DevicesConfig loaded = with_device(R"(,"profile":{"vendor":"x"})");
  ASSERT_EQ(loaded.devices.size(), 1u);
  EXPECT_FALSE(to_value(loaded)["devices"][0].contains("profile"));
}

// Unlike inside a device, a document key with a wrong type or range falls back to its default and
// the rest still loads. The schema version accepts only whole numbers that fit 32 unsigned bits:
// "1", -2, 2.0 and 4294967297 all give 1. A devices value that is not a list gives no devices.
TEST(DevicesDocument, DocumentKeysAreReadLeniently) {
  struct Case {
    const char* text;
    std::uint32_t schema_version;
    bool auto_print;
  } cases[] = {
      {R"({"schema_version":2})", 2, false},
      {R"({"schema_version":"1"})", 1, false},
      {R"({"schema_version":4294967297})", 1, false},
      {R"({"schema_version":-2})", 1, false},
      {R"({"schema_version":2.0})", 1, false},
      {R"({"auto_print":"true"})", 1, false},
      {R"({"auto_print":true})", 1, true},
      {R"({"devices":{"id":"x"}})", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DevicesConfig loaded = load(c.text);
    EXPECT_EQ(loaded.schema_version, c.schema_version);
    // The version in effect is what gets written, not the unusable text that was read.
    EXPECT_EQ(to_value(loaded)["schema_version"], c.schema_version);
    EXPECT_EQ(loaded.auto_print, c.auto_print);
    EXPECT_TRUE(loaded.devices.empty());
  }
  // A document that is not an object at all counts as an empty one, and loading it reports no
  // error.
  for (const char* text : {"null", "[]", R"("devices")", "3"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_value(load(text)), to_value(DevicesConfig{}));
  }
  // List items that are not strings are skipped one by one while the others keep their order, so a
  // single bad port does not empty the list.
  const DevicesConfig ports = load(R"({"manual_ports":["COM7",3,null,"COM9"],"primary_scale":7,"prep_scale":"p"})");
  EXPECT_EQ(ports.manual_ports, (std::vector<std::string>{"COM7", "COM9"}));
  EXPECT_FALSE(ports.primary_scale);
  EXPECT_EQ(ports.prep_scale, "p");
}

// The unreadable key appears only when there is something to keep, whereas unset roles are written
// as null.
TEST(DevicesDocument, EmptyDocumentIsWrittenWithSortedKeysAndNoUnreadable) {
  EXPECT_EQ(json::canonical(to_value(DevicesConfig{})),
            R"({"auto_print":false,"devices":[],"manual_ports":[],"prep_scale":null,"primary_scale":null,)"
            R"("schema_version":1,"ticket_printer":null})");
}

// Pins which empty settings have a key: weigh_profile disappears when unset, and the others listed
// stay as null. Using at() makes a missing key throw instead of passing for null.
TEST(DevicesDocument, ADeviceWithoutProfileHasNoWeighProfileKeyButNullNones) {
  const Json device = to_value(with_device("")).at("devices").at(0);
  EXPECT_FALSE(device.contains("weigh_profile"));
  for (const char* key : {"tcp", "simulator", "unit", "printer", "implied_decimals"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(device.at(key).is_null());
  }
}

// Duplicate ids are not refused on loading: both devices stay in the list, but lookups and the
// primary scale reach only the first. Ids are compared case-sensitively.
TEST(DevicesDocument, LookupsFindTheFirstDeviceWithTheId) {
  DevicesConfig loaded = load(R"({"devices":[{"id":"a","name":"First"},{"id":"a","name":"Second"}],
                                  "primary_scale":"a"})");
  ASSERT_EQ(loaded.devices.size(), 2u);
  ASSERT_NE(loaded.device("a"), nullptr);
  EXPECT_EQ(loaded.device("a")->name, "First");
  EXPECT_EQ(loaded.device("A"), nullptr);
  ASSERT_NE(loaded.primary(), nullptr);
  EXPECT_EQ(loaded.primary()->name, "First");
}

// Without an old port the device is made disabled and with an empty port. It still passes the
// checks, so it is not set aside when the document is loaded again.
TEST(MigratedDevice, MadeFromTheOldScaleSettings) {
  const DeviceConfig without_port = migrated_device(std::nullopt, 9600);
  EXPECT_FALSE(without_port.enabled);
  EXPECT_EQ(without_port.serial.port, "");
  EXPECT_TRUE(validate_device(without_port).empty());

  const DeviceConfig on_com4 = migrated_device("COM4", 9600);
  EXPECT_TRUE(on_com4.enabled);
  EXPECT_EQ(on_com4.name, "Scale");
  EXPECT_EQ(on_com4.device_type, DeviceType::scale);
  EXPECT_EQ(on_com4.connection, Connection::serial);
  EXPECT_EQ(on_com4.serial.port, "COM4");
  EXPECT_EQ(on_com4.serial.baud, 9600u);
  EXPECT_EQ(on_com4.serial.data_bits, 8);
  EXPECT_EQ(on_com4.serial.parity, Parity::None);
  EXPECT_EQ(on_com4.serial.stop_bits, StopBits::one);
  EXPECT_EQ(on_com4.serial.flow, FlowControl::none);
  EXPECT_FALSE(on_com4.weigh_profile);
  EXPECT_TRUE(validate_device(on_com4).empty());

  // A set drops duplicates, so 20 entries after 20 calls show that each call made a new id.
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.insert(migrated_device("COM4", 9600).id);
  EXPECT_EQ(ids.size(), 20u);
  // The id has the text form of a version 4 UUID: 36 characters, with the version digit at index
  // 14, after 8 digits, a hyphen, 4 digits and another hyphen.
  EXPECT_EQ(on_com4.id.size(), 36u);
  EXPECT_EQ(on_com4.id[14], '4');

  // Baud 0 fails the checks, so once saved the device is set aside on the next load.
  DevicesConfig document;
  document.devices.push_back(migrated_device("COM4", 0));
  EXPECT_FALSE(validate_device(document.devices[0]).empty());
  const DevicesConfig reloaded = DevicesConfig::from_value(to_value(document));
  EXPECT_TRUE(reloaded.devices.empty());
  EXPECT_EQ(reloaded.unreadable.size(), 1u);
}

// The stored legal_for_trade flag is true throughout, so the table shows what the method of the
// same name requires besides it: one of the two scale types, on a serial connection.
TEST(DerivedSettings, LegalForTradeAndProfileId) {
  DeviceConfig device;
  device.legal.legal_for_trade = true;
  struct Case {
    DeviceType type;
    Connection connection;
    bool legal;
  } cases[] = {
      {DeviceType::scale, Connection::serial, true},      {DeviceType::weigh_scale, Connection::serial, true},
      {DeviceType::scale, Connection::simulator, false},  {DeviceType::scale, Connection::tcp, false},
      {DeviceType::generic, Connection::serial, false},   {DeviceType::printer, Connection::serial, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.type)) + " on " + std::string(name(c.connection)));
    device.device_type = c.type;
    device.connection = c.connection;
    EXPECT_EQ(device.legal_for_trade(), c.legal);
  }

  // The stored profile id stays acme-1 for all three answers. A printer has no profile in spite of
  // it, a simulated scale always gets the simulator's own, and only the scale on a serial line
  // uses the stored one.
  device.weigh_profile = "acme-1";
  device.device_type = DeviceType::printer;
  device.connection = Connection::serial;
  EXPECT_FALSE(device.weigh_profile_id());
  device.device_type = DeviceType::scale;
  device.connection = Connection::simulator;
  EXPECT_EQ(device.weigh_profile_id(), "dravenley-simulator");
  device.connection = Connection::serial;
  EXPECT_EQ(device.weigh_profile_id(), "acme-1");
}

// GoogleTest builds a new fixture for each test, so every test starts with its own TestApp and has
// to register a key store itself if it wants to save.
class SaveDevicesTest : public ::testing::Test {
 protected:
  core_test::TestApp app_;
};

TEST_F(SaveDevicesTest, SavesIntoTheStationSettingsAndKeepsUnreadableEntries) {
  // Saving needs a registered key store. The last test leaves this step out and gets the refusal.
  app_.register_key_store(core::KeyStoreKind::file);
  core::StationConfig settings = core::StationConfig::load(app_);
  // The broken entry gathers values that are easily altered on the way to storage and back: a
  // fraction, non-ASCII letters, a control character, the largest unsigned 64-bit integer and a
  // negative number. The raw string leaves the escapes for the JSON parser to resolve.
  constexpr std::string_view kBroken =
      R"({"id":5,"name":[],"weight":1.5,"note":"Gr\u00f6\u00dfe \u0001 /","big":18446744073709551615,"neg":-3})";
  settings.devices = parse(std::string(R"({"devices":[{"id":"a","name":"A"},)") + std::string(kBroken) +
                           R"(],"auto_print":true})");
  // Stored directly, with the broken entry still among the devices, so that the load below is what
  // sets it aside.
  ASSERT_TRUE(core::StationConfig::save_with_token(app_, settings));

  settings = core::StationConfig::load(app_);
  DevicesConfig document = DevicesConfig::from_value(settings.devices);
  document.devices.push_back(migrated_device("COM9", 19200));
  // Taken after the device was added, because its id is generated and not known beforehand.
  document.primary_scale = document.devices.back().id;
  auto saved = save_devices(app_, settings, document);
  ASSERT_TRUE(saved) << saved.error();
  // A save also updates the settings object passed in, so the caller can go on using it without
  // loading again.
  EXPECT_EQ(settings.devices, to_value(document));

  // Read from the app again, not from the object in memory, to prove that the document was really
  // stored.
  const DevicesConfig reloaded = DevicesConfig::from_value(core::StationConfig::load(app_).devices);
  ASSERT_EQ(reloaded.devices.size(), 2u);
  EXPECT_EQ(reloaded.primary()->serial.baud, 19200u);
  EXPECT_TRUE(reloaded.auto_print);
  ASSERT_EQ(reloaded.unreadable.size(), 1u);
  EXPECT_EQ(reloaded.unreadable[0], parse(kBroken));
}

// The change is a function that gets the loaded document and returns a status, and the document is
// saved only when that status is good.
TEST_F(SaveDevicesTest, UpdateChangesUnderTheLockAndAFailedChangeSavesNothing) {
  app_.register_key_store(core::KeyStoreKind::file);
  auto added = update_devices(app_, [](DevicesConfig& document) {
    document.devices.push_back(migrated_device("COM1", 9600));
    return util::ok();
  });
  ASSERT_TRUE(added) << added.error();
  // The devices are cleared before the failure is returned. The one device still stored afterwards
  // therefore proves that the altered document was thrown away.
  auto refused = update_devices(app_, [](DevicesConfig& document) -> util::Status {
    document.devices.clear();
    return util::fail("No.");
  });
  EXPECT_EQ(refused.error(), "No.");
  EXPECT_EQ(DevicesConfig::from_value(core::StationConfig::load(app_).devices).devices.size(), 1u);
}

// With no key store registered the save is refused, and the station settings' own message reaches
// the caller unchanged. The settings object in memory already holds the new document by then, so
// after a failed save it does not show what is stored.
TEST_F(SaveDevicesTest, GivesTheStationSettingsSentence) {
  core::StationConfig settings = core::StationConfig::load(app_);
  auto saved = save_devices(app_, settings, DevicesConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The console's key store is not ready.");
  EXPECT_EQ(settings.devices, to_value(DevicesConfig{}));
}

}  // namespace
}  // namespace scale::config
