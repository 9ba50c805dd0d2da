// Device settings records: the serial line settings, the other records of a device, the printer
// settings, decimal strings and the two written forms.
#include "scale/config_json.h"

#include <gtest/gtest.h>

#include "json/write.h"

namespace scale::config {
namespace {

using Json = nlohmann::json;

// Puts the members after a valid id and name, so they must be empty or begin with a comma. The
// fixed start is 25 characters long, and the columns in the expected error texts below count from
// it.
util::Result<DeviceConfig> read_device(std::string_view members) {
  return json::read_text<DeviceConfig>(std::string(R"({"id":"d1","name":"Scale")") + std::string(members) + "}");
}

// A missing serial record and an empty one must both equal a default-constructed SerialConfig.
// Both sides are compared as written JSON, so a field that the writer left out would not be
// noticed here.
TEST(SerialSettings, AbsentOrEmptyGiveTheDefaults) {
  for (const char* members : {"", R"(,"serial":{})"}) {
    SCOPED_TRACE(members);
    auto device = read_device(members);
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(to_json<Json>(device->serial), to_json<Json>(SerialConfig{}));
  }
  // The loop only shows that the reader agrees with the struct, and would still pass if both
  // changed together. This literal pins the default values themselves, with keys in sorted order
  // and empty optionals written as null.
  const Json defaults = to_json<Json>(SerialConfig{});
  EXPECT_EQ(json::canonical(defaults),
            R"({"baud":9600,"data_bits":8,"dtr_on":true,"fingerprint":null,"flow":"none","parity":"none","port":"",)"
            R"("read_timeout_ms":200,"rs485":null,"rts_on":true,"stop_bits":"1","write_timeout_ms":1000,)"
            R"("xoff_char":19,"xoff_limit":512,"xon_char":17,"xon_limit":2048})");
}

// One given key must not disturb the defaults of its neighbours. The fields are checked directly
// here, without going through the writer.
TEST(SerialSettings, OnlyAPortReadsWithEveryOtherDefault) {
  auto device = read_device(R"(,"serial":{"port":"COM4"})");
  ASSERT_TRUE(device) << device.error();
  const SerialConfig& serial = device->serial;
  EXPECT_EQ(serial.port, "COM4");
  EXPECT_EQ(serial.baud, 9600u);
  EXPECT_EQ(serial.data_bits, 8);
  EXPECT_EQ(serial.parity, Parity::None);
  EXPECT_EQ(serial.stop_bits, StopBits::one);
  EXPECT_EQ(serial.flow, FlowControl::none);
  EXPECT_TRUE(serial.dtr_on);
  EXPECT_TRUE(serial.rts_on);
  EXPECT_EQ(serial.read_timeout_ms, 200u);
  EXPECT_EQ(serial.write_timeout_ms, 1000u);
}

// One bad serial member makes the whole device unreadable instead of falling back to its default.
// Integers must fit their field: baud takes 4294967295 but not one more, data_bits refuses 256 and
// xon_limit refuses 65536. A number written with a point or an exponent is refused even when it is
// whole, as with 9600.0 and 1e4. Null is accepted for fingerprint and rs485 but not for port or
// dtr_on, enum names are case-sensitive, and unknown keys are ignored.
TEST(SerialSettings, ReadingRulesRefuseTheWholeDevice) {
  struct Case {
    const char* serial;
    bool readable;
  } cases[] = {
      {R"({"stop_bits":1})", false},
      {R"({"stop_bits":"1"})", true},
      {R"({"stop_bits":"1.5"})", true},
      {R"({"stop_bits":"2"})", true},
      {R"({"baud":9600.0})", false},
      {R"({"baud":-9600})", false},
      {R"({"baud":1e4})", false},
      {R"({"baud":4294967295})", true},
      {R"({"baud":4294967296})", false},
      {R"({"data_bits":256})", false},
      {R"({"xon_limit":65535})", true},
      {R"({"xon_limit":65536})", false},
      {R"({"dtr_on":null})", false},
      {R"({"flow":"XON_XOFF"})", false},
      {R"({"flow":"xon_xoff"})", true},
      {R"({"parity":"space"})", true},
      {R"({"parity":"None"})", false},
      {R"({"fingerprint":null})", true},
      {R"({"fingerprint":{"vid":1027}})", true},
      {R"({"fingerprint":{"vid":65536}})", false},
      {R"({"fingerprint":{"interface":"virtual"}})", true},
      {R"({"rs485":{"discard_echo":true,"turnaround_ms":5,"rts_direction":false}})", true},
      {R"({"rs485":{"discard_echo":true,"turnaround_ms":5}})", false},
      {R"({"rs485":null})", true},
      {R"({"port":null})", false},
      {R"({"unknown_key":[1,2,3]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto device = read_device(std::string(R"(,"serial":)") + c.serial);
    EXPECT_EQ(device.has_value(), c.readable) << (device ? "" : device.error());
  }
  // Leaving serial out gives the defaults, but an explicit null is an error. The column is that of
  // the last character of the value: 25 for the fixed start, 10 for the key with its comma and
  // colon, and 4 for null make 39.
  auto device = read_device(R"(,"serial":null)");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "invalid type: null, expected struct SerialConfig at line 1 column 39");
}

// Optional members that are left out must read as empty and be written as explicit nulls, so the
// written record shows the full set of keys. The interface is the exception: it has no empty state
// and becomes unknown.
TEST(SerialSettings, FingerprintAndRs485ReadWithTheirNones) {
  auto device = read_device(
      R"(,"serial":{"fingerprint":{"vid":1027},"rs485":{"discard_echo":true,"turnaround_ms":5,"rts_direction":true}})");
  ASSERT_TRUE(device) << device.error();
  // The assertion has to come before the dereference below, because it ends the test when the
  // optional is empty.
  ASSERT_TRUE(device->serial.fingerprint);
  const discovery::Fingerprint& fingerprint = *device->serial.fingerprint;
  EXPECT_EQ(fingerprint.vid, 1027);
  EXPECT_FALSE(fingerprint.pid);
  EXPECT_FALSE(fingerprint.serial_number);
  EXPECT_FALSE(fingerprint.location);
  EXPECT_EQ(fingerprint.interface, discovery::Interface::unknown);
  ASSERT_TRUE(device->serial.rs485);
  EXPECT_FALSE(device->serial.rs485->address);
  EXPECT_EQ(json::canonical(to_json<Json>(device->serial)["fingerprint"]),
            R"({"interface":"unknown","location":null,"pid":null,"serial_number":null,"vid":1027})");
  EXPECT_EQ(json::canonical(to_json<Json>(device->serial)["rs485"]),
            R"({"address":null,"discard_echo":true,"rts_direction":true,"turnaround_ms":5})");
}

// The same all-or-nothing reading for the other records of a device. Decimal settings must be
// strings, so a resolution of 5 is refused while "5" is read. An indicator needs its division
// beside the capacity. Being readable is not the same as being usable: implied_decimals 7 passes
// here, since the reader only refuses what the field cannot hold, such as 256, but it fails the
// later checks when a devices document is loaded.
TEST(DeviceRecord, ReadingRules) {
  struct Case {
    const char* members;
    bool readable;
  } cases[] = {
      {R"(,"profile":{"vendor":"old"})", true},
      {R"(,"normalize":{"resolution":5})", false},
      {R"(,"normalize":{"resolution":"5"})", true},
      {R"(,"normalize":{"stability":{"band":0}})", false},
      {R"(,"tcp":{"host":"h","port":1,"protocol":"tcp","connect_timeout_ms":1,"read_timeout_ms":1})", false},
      {R"(,"tcp":{"host":"h","port":1,"protocol":"udp","connect_timeout_ms":1,"read_timeout_ms":1,"keepalive":true})",
       true},
      {R"(,"tcp":null)", true},
      {R"(,"unit":"KG")", false},
      {R"(,"unit":"kg")", true},
      {R"(,"implied_decimals":7)", true},
      {R"(,"implied_decimals":256)", false},
      {R"(,"device_type":"Scale")", false},
      {R"(,"connection":"os_printer")", true},
      {R"(,"simulator":{"indicator":{"capacity":"60000"}})", false},
      {R"(,"simulator":{"indicator":{"capacity":"60000","division":"20"}})", true},
      {R"(,"reconnect":{"max_attempts":null})", true},
      {R"(,"reconnect":{"initial_ms":-1})", false},
      {R"(,"legal":{"min":"1.5e2","max":"6e4","e":"20"})", true},
      {R"(,"printer":{"paper":80})", false},
      {R"(,"printer":{"paper":"58"})", true},
      {R"(,"printer":{"cutter":null})", false},
      {R"(,"printer":{"timeout_ms":4294967296})", false},
      {R"(,"weigh_profile":null)", true},
      {R"(,"enabled":"true")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    auto device = read_device(c.members);
    EXPECT_EQ(device.has_value(), c.readable) << (device ? "" : device.error());
  }
  // The id and the name have no defaults, so a device lacking either is refused, as is a value
  // that is not an object.
  EXPECT_FALSE(json::read_text<DeviceConfig>(R"({"name":"x"})"));
  EXPECT_FALSE(json::read_text<DeviceConfig>(R"({"id":"x"})"));
  EXPECT_FALSE(json::read_text<DeviceConfig>(R"("nonsense")"));
}

// Pins the full error texts, including their positions, so a change of wording or of column
// counting shows up here. Columns start at 1 and point at the last character read: the missing id
// is noticed at the closing brace in column 12, and the bad unit at its closing quote in column
// 32.
TEST(DeviceRecord, ReaderTextsForCommandArguments) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":"x"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"a","name":"x","unit":"KG"})", "unknown variant `KG`, expected one of `kg`, `g`, `mg`, `t`, `lb`, "
                                               "`oz` at line 1 column 32"},
      {R"({"id":"a","name":"x","normalize":{"resolution":5}})",
       "invalid type: integer `5`, expected a Decimal type representing a fixed-point number at line 1 column 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto device = json::read_text<DeviceConfig>(c.text);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), c.error);
  }
}

// Decimal settings are bounded to the decimal type: scientific notation is accepted within it and
// refused beyond it, never expanded into huge text or numbers.
TEST(DecimalSettings, ScientificNotationIsBoundedToTheDecimalType) {
  // The largest accepted value is 2 to the power 96 minus 1, and one more is refused. At most 28
  // decimal places are kept, so 1e-28 is read and 1e-29 is refused instead of being rounded to
  // zero. 1e28 still fits under the maximum while 1e29 does not. A zero coefficient gives 0
  // whatever the exponent. Text without an exponent keeps its trailing zeros, so 5.00 stays 5.00,
  // while 1.25e3 is written out as 1250.
  struct Case {
    const char* text;
    const char* written;  // null: refused
  } cases[] = {
      {"5", "5"},
      {"5.00", "5.00"},
      {"-3", "-3"},
      {"0.5", "0.5"},
      {"1.25e3", "1250"},
      {"1.5e-3", "0.0015"},
      {"2E+2", "200"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"79228162514264337593543950336", nullptr},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", nullptr},
      {"1e999999999", nullptr},
      {"1e99999999999999999999999999", nullptr},
      {"1e-28", "0.0000000000000000000000000001"},
      {"1e-29", nullptr},
      {"1e-999999999", nullptr},
      {"0e999999999", "0"},
      {"", nullptr},
      {" 5", nullptr},
      {".5", nullptr},
      {"5.", nullptr},
      {"NaN", nullptr},
      {"0x10", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto device = read_device(std::string(R"(,"normalize":{"resolution":")") + c.text + "\"}");
    // A refused row has no device to look into, so the loop must move on before the result is
    // dereferenced.
    if (c.written == nullptr) {
      EXPECT_FALSE(device);
      continue;
    }
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(to_value(*device)["normalize"]["resolution"], c.written);
  }
  // The message quotes the setting as it was typed, not an expanded number. Column 54 is the
  // closing quote of the value: 25 for the fixed start, 16 up to the colon after max, and 13 for
  // the quoted text.
  auto huge = read_device(R"(,"legal":{"max":"1e999999999"})");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "`1e999999999` is too large for a decimal at line 1 column 54");
}

// Compares the two written forms: to_value, used for storing and reading back, and to_answer,
// whose keys come in a fixed order of their own. The old profile key is accepted on reading but
// appears in neither the fields nor the written value.
TEST(DeviceRecord, WrittenFormsKeepEveryKey) {
  auto device = read_device(R"(,"weigh_profile":"acme-1","normalize":{"resolution":"5.00"},"profile":{"old":1})");
  ASSERT_TRUE(device) << device.error();
  const Json value = to_value(*device);
  EXPECT_FALSE(value.contains("profile"));
  EXPECT_EQ(value["weigh_profile"], "acme-1");
  EXPECT_EQ(value["normalize"]["resolution"], "5.00");
  // The count includes weigh_profile, which is set here. A device without one is written with one
  // key fewer.
  EXPECT_EQ(value.size(), 16u);

  // An unset weigh_profile is left out altogether, unlike the other empty optionals below, which
  // are written as null.
  device->weigh_profile.reset();
  const std::string answer = json::compact(to_answer(*device));
  EXPECT_EQ(answer.find("weigh_profile"), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the answer begins with exactly these keys in this order.
  EXPECT_EQ(answer.rfind(R"({"id":"d1","name":"Scale","device_type":"scale","enabled":true,"connection":"serial",)"
                         R"("link":"rs232","serial":{"port":"","fingerprint":null,"baud":9600,)",
                         0),
            0u)
      << answer;
  EXPECT_NE(answer.find(R"("tcp":null,"simulator":null,"implied_decimals":null,"unit":null,)"
                        R"("normalize":{"resolution":"5.00","rounding":"half_up",)"),
            std::string::npos)
      << answer;
  // The closing brace is part of the searched text, which pins printer as the last key of its
  // object.
  EXPECT_NE(answer.find(R"("printer":null})"), std::string::npos) << answer;

  // What is written reads back to the same value.
  auto again = json::read_value<DeviceConfig>(to_value(*device));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(to_value(*again), to_value(*device));
}

// No seed is given, so both forms must show the default 24301. They hold the same values and
// differ only in key order: sorted in the first, and interval, seed, indicator in the second.
TEST(DeviceRecord, SimulatorSettingsInBothForms) {
  auto device = read_device(
      R"(,"connection":"simulator","simulator":{"interval_ms":250,"indicator":{"capacity":"3000","division":"0.5"}})");
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(json::canonical(to_value(*device)["simulator"]),
            R"({"indicator":{"capacity":"3000","division":"0.5"},"interval_ms":250,"seed":24301})");
  EXPECT_EQ(json::compact(to_answer(*device)["simulator"]),
            R"({"interval_ms":250,"seed":24301,"indicator":{"capacity":"3000","division":"0.5"}})");
  auto again = json::read_value<DeviceConfig>(to_value(*device));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(to_value(*again), to_value(*device));
}

// The unknown key x is ignored, and the cutter and timeout that were left out take their defaults.
// Default-constructed settings use the 80 paper, so reading 58 shows that the given value was
// really taken.
TEST(PrinterSettings, ReadAndWritten) {
  auto settings = json::read_text<scale::config::PrinterSettings>(R"({"paper":"58","target":"EPSON TM-T20","x":1})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->paper, scale::config::Paper::mm58);
  EXPECT_TRUE(settings->cutter);
  EXPECT_EQ(settings->timeout_ms, 3000u);
  EXPECT_EQ(json::canonical(settings->to_value()),
            R"({"cutter":true,"paper":"58","target":"EPSON TM-T20","timeout_ms":3000})");
  EXPECT_EQ(json::compact(scale::config::PrinterSettings{}.to_answer()),
            R"({"paper":"80","cutter":true,"target":"","timeout_ms":3000})");
}

}  // namespace
}  // namespace scale::config
