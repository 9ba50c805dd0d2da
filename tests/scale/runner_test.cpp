// Readings, device status, counters and the raw monitor: the monitor's views of bytes, its limits
// and sequence numbers, freshness, and the exact JSON of the device events.
#include "scale/runner.h"

#include <gtest/gtest.h>

#include "json/write.h"
#include "scale/bytes.h"

namespace scale::runner {
namespace {

// Copies the bytes, so the result may outlive the text. The length comes from the string view,
// which for a plain literal stops at the first zero byte; that is why the case with 0x00 lists its
// bytes instead.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The parse result is used without a check, so the text must be a valid decimal.
brv_weigh::Decimal dec(const char* text) { return *brv_weigh::Decimal::parse(text); }

// A fixed time lets the expected JSON below spell out at_ms as a literal.
constexpr std::int64_t kNowMs = 1'772'352'930'250;

TEST(MonitorBytes, TextAndHexViews) {
  // The cases cover both edges of plain text: 0x20 is shown as itself, while 0x1F and 0x7F get
  // names in angle brackets. Bytes from 0x80 up have no name and are shown as their hex value.
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* printable;
    const char* hex;
  } cases[] = {
      {bytes_of("ST,GS, 12540 kg\r\n"), "ST,GS, 12540 kg<CR><LF>", "53 54 2C 47 53 2C 20 31 32 35 34 30 20 6B 67 0D 0A"},
      {{0x02, 0xFF}, "<STX><FF>", "02 FF"},
      {{0x7F}, "<DEL>", "7F"},
      {{0x20}, " ", "20"},
      {{0x00, 0x09, 0x1B, 0x1F, 0x80}, "<NUL><TAB><ESC><US><80>", "00 09 1B 1F 80"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printable);
    EXPECT_EQ(bytes::printable(c.bytes), c.printable);
    EXPECT_EQ(bytes::hex(c.bytes), c.hex);
  }
}

TEST(Monitor, KeepsTheNewest2000Entries) {
  util::ManualClock clock(util::from_unix_ms(kNowMs));
  Monitor monitor(clock);
  const auto frame = bytes_of("0123456789");
  // 2050 entries go in and 2000 stay, so the oldest 50 are dropped and the first number left is
  // 51.
  for (int i = 0; i < 2050; ++i) monitor.push("rx", frame);
  EXPECT_EQ(monitor.len(), 2000u);
  const auto all = monitor.since(0);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().seq, 51u);
  EXPECT_EQ(all.back().seq, 2050u);
  // The number given is the last one already seen, so the answer starts with the one after it:
  // 2049 gives just 2050, and 2050 gives nothing.
  const auto last = monitor.since(2049);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].seq, 2050u);
  EXPECT_TRUE(monitor.since(2050).empty());
  // Entries 11 to 50 are gone by now. A reader that far behind gets what is still held, starting
  // at 51, and can tell the gap from the numbers.
  EXPECT_EQ(monitor.since(10).size(), 2000u);
}

TEST(Monitor, CutsBytesIntoPiecesAndCountsOn) {
  util::ManualClock clock(util::from_unix_ms(kNowMs));
  Monitor monitor(clock);
  EXPECT_TRUE(monitor.is_empty());
  // A long block is cut into entries of at most 256 bytes: 600 is 256 + 256 + 88. Each A prints as
  // one character, so the text length equals the byte count, and each piece takes its own number.
  monitor.push("rx", std::vector<std::uint8_t>(600, 'A'));
  auto entries = monitor.since(0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].ascii.size(), 256u);
  EXPECT_EQ(entries[1].ascii.size(), 256u);
  EXPECT_EQ(entries[2].ascii.size(), 88u);
  EXPECT_EQ(entries[2].seq, 3u);
  EXPECT_EQ(entries[0].at_ms, static_cast<std::uint64_t>(kNowMs));

  // An empty push adds no entry and uses up no number, as the count further down shows.
  monitor.push("rx", {});
  EXPECT_EQ(monitor.len(), 3u);
  clock.advance(std::chrono::milliseconds(5));
  monitor.note("Port opened.");
  // Clearing drops the entries but not the counter. The pieces took 1 to 3 and the note 4, so the
  // next entry is 5. Starting again at 1 would make a reader who asks for entries after 4 miss the
  // new ones.
  monitor.clear();
  EXPECT_TRUE(monitor.since(0).empty());
  EXPECT_TRUE(monitor.is_empty());
  monitor.push("rx", bytes_of("\x02"));
  entries = monitor.since(0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].seq, 5u);
  EXPECT_EQ(entries[0].at_ms, static_cast<std::uint64_t>(kNowMs + 5));
}

TEST(Monitor, EntryJson) {
  util::ManualClock clock(util::from_unix_ms(kNowMs));
  Monitor monitor(clock);
  monitor.push("rx", bytes_of("P+058870\r\n"));
  monitor.note("Waiting for data.");
  const auto entries = monitor.since(0);
  ASSERT_EQ(entries.size(), 2u);
  // The text is compared whole, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::compact(to_json(entries[0])),
            R"({"seq":1,"at_ms":1772352930250,"direction":"rx","ascii":"P+058870<CR><LF>",)"
            R"("hex":"50 2B 30 35 38 38 37 30 0D 0A"})");
  // A note uses the same form as traffic, with the direction "info" and an empty hex field, and
  // shares the one run of numbers.
  EXPECT_EQ(json::compact(to_json(entries[1])),
            R"({"seq":2,"at_ms":1772352930250,"direction":"info","ascii":"Waiting for data.","hex":""})");
}

TEST(Monitor, EpochMillisecondsBefore1970AreZero) {
  util::ManualClock clock(util::from_unix_ms(-5000));
  // The result is unsigned, so -5000 converted directly would be a huge time far in the future; it
  // is held at 0.
  EXPECT_EQ(epoch_ms(clock), 0u);
}

TEST(DeviceStatus, IsFresh) {
  util::ManualClock clock(util::from_unix_ms(kNowMs));
  // Kept unsigned like last_valid_ms, so that the sums in the cases below are done in one type.
  const std::uint64_t now = kNowMs;
  struct Case {
    const char* name;
    ConnState state;
    std::optional<std::uint64_t> last_valid_ms;
    bool fresh;
  } cases[] = {
      {"no last valid time", ConnState::receiving, std::nullopt, false},
      {"receiving, exactly stale_ms old", ConnState::receiving, now - 3000, true},
      {"receiving, one ms more", ConnState::receiving, now - 3001, false},
      {"connected, recent", ConnState::connected, now - 10, true},
      {"clock before the weight", ConnState::receiving, now + 50, true},
      {"stale", ConnState::stale, now, false},
      {"reconnecting", ConnState::reconnecting, now, false},
      {"error", ConnState::error, now, false},
      {"connecting", ConnState::connecting, now, false},
      {"disconnected", ConnState::disconnected, now, false},
  };
  // An age of exactly 3000 ms is still fresh and 3001 is not. A weight 50 ms ahead of the clock
  // counts as fresh; a plain unsigned subtraction would wrap to an enormous age. Of the states,
  // receiving and connected can be fresh, and the others are not, even with a weight from this
  // very moment.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceStatus status;
    status.state = c.state;
    status.last_valid_ms = c.last_valid_ms;
    EXPECT_EQ(status.is_fresh(3000, clock), c.fresh);
  }
}

TEST(DeviceStatus, FirstStatusOfADevice) {
  config::DeviceConfig device = config::migrated_device("COM3", 9600);
  // Set by hand so that the simulator check below has something to override.
  device.legal.legal_for_trade = true;
  const DeviceStatus serial_status(device);
  EXPECT_EQ(serial_status.device_id, device.id);
  EXPECT_EQ(serial_status.name, "Scale");
  EXPECT_EQ(serial_status.state, ConnState::disconnected);
  EXPECT_TRUE(serial_status.legal_for_trade);
  EXPECT_FALSE(serial_status.simulator);
  device.connection = config::Connection::simulator;
  const DeviceStatus simulated(device);
  // The device is still marked legal for trade, but a simulated weight must not be shown as such,
  // so the connection wins over the setting.
  EXPECT_FALSE(simulated.legal_for_trade);
  EXPECT_TRUE(simulated.simulator);
}

// Shared by the reading and status tests, and paired with the JSON text below: a change to a field
// here needs the same change there.
Reading weight_reading() {
  Reading reading;
  reading.device_id = "wb-1";
  reading.state = parser::ReadingState::weight;
  reading.value = dec("12540.000");
  reading.unit = normalize::Unit::kg;
  // The value and kg carry three decimals and the display none. They are kept as decimals with
  // their scale, so the JSON must show 12540.000 and 12540 as they were written.
  reading.kg = dec("12540.000");
  reading.display = dec("12540");
  reading.mode = parser::WeightMode::gross;
  reading.stable = true;
  reading.flags = {parser::Flag::stable, parser::Flag::gross};
  reading.raw = "ST,GS, 12540.000 kg";
  reading.raw_hex = "53 54";
  reading.at_ms = 1'772'352'930'250;
  reading.legal_for_trade = true;
  return reading;
}

constexpr std::string_view kWeightReadingJson =
    R"({"device_id":"wb-1","state":"weight","value":"12540.000","unit":"kg","kg":"12540.000","display":"12540",)"
    R"("mode":"gross","stable":true,"software_stable":false,"flags":["stable","gross"],"custom":[],)"
    R"("status_byte":null,"bits":[],"error_code":null,"raw":"ST,GS, 12540.000 kg","raw_hex":"53 54",)"
    R"("at_ms":1772352930250,"legal_for_trade":true})";

TEST(DeviceEvents, DeviceReadingJson) {
  EXPECT_EQ(json::compact(to_json(weight_reading())), kWeightReadingJson);

  // Fields not set here show how a missing value is written: unit, kg and display as null, the
  // mode as "unknown" and the flags for stability as false.
  Reading overload;
  overload.device_id = "ws-2";
  overload.state = parser::ReadingState::overload;
  overload.value.reset();
  overload.flags = {parser::Flag::overload};
  // Custom flags are written as pairs in a list, in the order given, and one that is off is still
  // listed.
  overload.custom = {{"low battery", true}, {"print", false}};
  // The JSON has this in decimal: 0x48 is 72. The masks are written the same way, 0x10 as 16 and
  // 0x08 as 8.
  overload.status_byte = 0x48;
  overload.bits = {{0x10, "stable", false}, {0x08, "overload", true}};
  overload.error_code = "E05";
  overload.raw = "H+^^^^^^\xEF\xBF\xBD";
  overload.raw_hex = "48 2B 5E 5E 5E 5E 5E 5E FF";
  overload.at_ms = 7;
  // The three bytes at the end of the raw text are U+FFFD, the replacement character, and go out
  // as plain UTF-8. The hex text still has the byte itself, FF. The literal is broken around them
  // because a raw string would not read the escapes.
  EXPECT_EQ(json::compact(to_json(overload)),
            R"({"device_id":"ws-2","state":"overload","value":null,"unit":null,"kg":null,"display":null,)"
            R"("mode":"unknown","stable":false,"software_stable":false,"flags":["overload"],)"
            R"("custom":[["low battery",true],["print",false]],"status_byte":72,)"
            R"("bits":[{"mask":16,"label":"stable","on":false},{"mask":8,"label":"overload","on":true}],)"
            R"("error_code":"E05","raw":"H+^^^^^^)"
            "\xEF\xBF\xBD"
            R"(","raw_hex":"48 2B 5E 5E 5E 5E 5E 5E FF","at_ms":7,"legal_for_trade":false})");

  Reading negative;
  negative.value = dec("-0.50");
  negative.kg = dec("-0.0005");
  // Weights are written as strings, so the trailing zero of -0.50 survives; a JSON number would
  // lose it.
  EXPECT_EQ(to_json(negative)["value"], "-0.50");
  EXPECT_EQ(to_json(negative)["kg"], "-0.0005");
  EXPECT_EQ(negative.kg_f64(), -0.0005);
  // A reading without a weight gives no number at all, so it can't be mistaken for a weight of
  // zero.
  EXPECT_FALSE(Reading{}.kg_f64());
}

TEST(DeviceEvents, DeviceStatusJson) {
  config::DeviceConfig device = config::migrated_device("COM3", 9600);
  device.id = "wb-1";
  device.name = "Weighbridge";
  // A status made from a device alone: disconnected, with the counters at zero and nothing
  // received. The fields without a value are written as null and not left out.
  const DeviceStatus first(device);
  EXPECT_EQ(json::compact(to_json(first)),
            R"({"device_id":"wb-1","name":"Weighbridge","state":"disconnected","message":null,"path":null,)"
            R"("applied":null,"counters":{"rx_bytes":0,"tx_bytes":0,"frames":0,"invalid_frames":0,)"
            R"("checksum_failures":0,"parse_failures":0,"dropped_bytes":0,"poll_timeouts":0,)"
            R"("line":{"framing":0,"parity":0,"overrun":0,"buffer_overflow":0,"marked":0}},"modem":null,)"
            R"("last_rx_ms":null,"last_reading":null,"last_weight":null,"last_valid_ms":null,"attempts":0,)"
            R"("legal_for_trade":false,"simulator":false,"notes":[],"failures":[]})");

  // Starts from a copy, so the fields not set below keep their first values and show up again in
  // the second text.
  DeviceStatus status = first;
  status.state = ConnState::receiving;
  status.message = "Receiving.";
  status.path = "COM3";
  // In order: the path, the summary, the settings the port did not take, each with the value
  // wanted and the value got, and the notes.
  status.applied = transport::Applied{"COM3", "9600 8N1", {{"baud", "9600", "19200"}}, {"set by hand"}};
  status.counters.rx_bytes = 1234;
  status.counters.frames = 56;
  status.counters.poll_timeouts = 2;
  // The order is cts, dsr, dcd, ri, dtr, rts. They are all booleans, so a swap would compile; the
  // mixed values here let the JSON show some of them.
  status.modem = transport::ModemLines{true, false, false, false, true, true};
  status.last_rx_ms = 1'772'352'930'250;
  status.last_reading = weight_reading();
  status.last_weight = weight_reading();
  status.last_valid_ms = 1'772'352'930'250;
  status.attempts = 3;
  status.failures.push_back({9, "rejected", "ST,G?", "53 54 2C 47 3F", "checksum mismatch"});
  // The reading's text is inserted twice, as last reading and last weight, so both must use the
  // same form as the reading event. The string views are made into strings first because they
  // can't be joined with + directly.
  EXPECT_EQ(json::compact(to_json(status)),
            std::string(R"({"device_id":"wb-1","name":"Weighbridge","state":"receiving","message":"Receiving.",)"
                        R"("path":"COM3","applied":{"path":"COM3","summary":"9600 8N1",)"
                        R"("mismatches":[{"setting":"baud","wanted":"9600","got":"19200"}],"notes":["set by hand"]},)"
                        R"("counters":{"rx_bytes":1234,"tx_bytes":0,"frames":56,"invalid_frames":0,)"
                        R"("checksum_failures":0,"parse_failures":0,"dropped_bytes":0,"poll_timeouts":2,)"
                        R"("line":{"framing":0,"parity":0,"overrun":0,"buffer_overflow":0,"marked":0}},)"
                        R"("modem":{"cts":true,"dsr":false,"dcd":false,"ri":false,"dtr":true,"rts":true},)"
                        R"("last_rx_ms":1772352930250,"last_reading":)") +
                std::string(kWeightReadingJson) + R"(,"last_weight":)" + std::string(kWeightReadingJson) +
                R"(,"last_valid_ms":1772352930250,"attempts":3,"legal_for_trade":false,"simulator":false,)"
                R"("notes":[],"failures":[{"at_ms":9,"kind":"rejected","raw":"ST,G?","raw_hex":"53 54 2C 47 3F",)"
                R"("reason":"checksum mismatch"}]})");
}

TEST(ReadingParts, NamesAndLabels) {
  EXPECT_EQ(parser::label(parser::WeightMode::gross), "G");
  EXPECT_EQ(parser::label(parser::WeightMode::net), "N");
  EXPECT_EQ(parser::label(parser::WeightMode::tare), "T");
  // An unknown mode gives an empty label, so nothing is printed in place of a guess at gross.
  EXPECT_EQ(parser::label(parser::WeightMode::unknown), "");
  // The order of the flags is part of what is checked, so moving an enumerator can break these
  // lines even when the names stay the same.
  EXPECT_LT(parser::Flag::stable, parser::Flag::motion);
  EXPECT_LT(parser::Flag::net, parser::Flag::tare);
  EXPECT_EQ(name(ConnState::reconnecting), "reconnecting");
}

}  // namespace
}  // namespace scale::runner
