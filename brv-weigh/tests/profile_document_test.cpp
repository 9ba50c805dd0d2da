// The profile document as a whole: the built-in simulator profile, defaults of a minimal document,
// the top-level keys, the size and nesting limits and the reader's own texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using reading::Unit;
using reading::WeightMode;
using testing::Case;
using testing::check_cases;
using testing::minimal_keys;

// Binary mode keeps the line ends as they are in the file. A file that can't be opened gives empty
// text and no error, so a caller has to notice that itself.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string minimal_document() {
  std::string text = "{";
  for (const auto& [key, value] : minimal_keys()) {
    text += (text.size() > 1 ? ",\n  \"" : "\n  \"") + key + "\": " + value;
  }
  return text + "\n}\n";
}

// Keeps the layout of `minimal_document` with one key less, which moves the closing brace up by
// one line.
std::string document_without(std::string_view missing) {
  std::string text = "{";
  for (const auto& [key, value] : minimal_keys()) {
    if (key == missing) continue;
    // The comma depends on what has been written so far, not on the key's place in the list. When
    // the first key is the one left out, the next still starts without a comma.
    text += (text.size() > 1 ? ",\n  \"" : "\n  \"") + key + "\": " + value;
  }
  return text + "\n}\n";
}

// Gives the full error text for comparison, and checks on the way that the error is of the kind
// Parse. A document that reads gives "(read)", so a refusal that does not happen shows up as a
// plain text mismatch.
std::string failure(const std::string& text) {
  auto read = Profile::from_json(text);
  if (read) return "(read)";
  EXPECT_EQ(read.error().kind(), error::ProfileError::Kind::Parse);
  return read.error().text();
}

// Dereferences the result unchecked, so it is only for literals that are known to be valid
// numbers.
Decimal decimal(std::string_view text) { return *Decimal::parse(text); }

// Copies character by character without treating escapes; in `"P+058870\r\n"` the compiler has
// already made the last two into 0D 0A.
bytes::Bytes bytes_of(std::string_view text) { return bytes::Bytes(text.begin(), text.end()); }

// Holds the expected content of the shipped file member by member, so a change to that profile has
// to be repeated here.
TEST(ProfileDocument, SimulatorProfileReads) {
  const std::string text = read_file(BRV_WEIGH_PROFILES_DIR "/dravenley-simulator.json");
  // Separates a file that was not found or is empty from one that has a fault in it, since
  // `read_file` reports neither.
  ASSERT_FALSE(text.empty());
  auto read = Profile::from_json(text);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const Profile& p = *read;

  EXPECT_EQ(p.schema_version, 1u);
  EXPECT_EQ(p.id, "dravenley-simulator");
  EXPECT_EQ(p.version, 1u);
  EXPECT_FALSE(p.name.empty());
  EXPECT_TRUE(p.description.has_value());
  EXPECT_FALSE(p.manufacturer.has_value());
  EXPECT_FALSE(p.model.has_value());
  EXPECT_EQ(p.source.kind(), ProfileSource::Kind::Generic);
  EXPECT_EQ(p.status, ProfileStatus::Confirmed);
  EXPECT_EQ(p.serial, (SerialSettings{.baud_rate = 9600}));
  EXPECT_EQ(p.mode.kind(), CommMode::Kind::Continuous);
  EXPECT_TRUE(p.commands.empty());
  EXPECT_EQ(p.framing, (framing::FramingConfig{.method = framing::FramingMethod::Delimiter{{0x0D, 0x0A}, false},
                                               .max_frame_len = 32}));
  EXPECT_FALSE(p.checksum.has_value());
  EXPECT_FALSE(p.stability.has_value());
  EXPECT_EQ(p.units, (UnitConfig{.default_unit = Unit::Kg}));

  // The pointer is null if the decoder has another format, so the check below must stop the test
  // before `ascii` is used.
  const auto* ascii = p.decoder.get_if<AsciiConfig>();
  ASSERT_NE(ascii, nullptr);
  EXPECT_EQ(ascii->layout.kind(), AsciiLayout::Kind::Fixed);
  // Stops before the indexing below, which does no bounds check of its own.
  ASSERT_EQ(ascii->fields.size(), 2u);
  EXPECT_EQ(ascii->fields[0], (AsciiField{.role = AsciiFieldRole::Status, .at = FieldLocation::Bytes{0, 1}}));
  // The frame `P+058870` fits these locations: one status character at 0, then seven characters
  // from 1 on, a sign and six digits. The overload and underload texts below have seven characters
  // as well, so they can fill the same field.
  EXPECT_EQ(ascii->fields[1], (AsciiField{.role = AsciiFieldRole::Value, .at = FieldLocation::Bytes{1, 7}}));
  // Take the status `P` of the first sample: it is 0x50, or 64 + 16, so bit 16 is set while 4, 32
  // and 2 are clear. That agrees with `stable` being true for that sample below. Only the first
  // rule also has something to say for the other outcome. The rules are compared as a list, order
  // included.
  const std::vector<BitRule> bits = {
      {16, 16, {.stable = true}, {.stable = false}},
      {4, 4, {.zero = true}, {}},
      {32, 32, {.mode = WeightMode::Net}, {}},
      {2, 2, {.mode = WeightMode::Tare}, {}},
  };
  EXPECT_EQ(ascii->status_bits, bits);
  EXPECT_EQ(ascii->overload_values, (std::vector<std::string>{"+^^^^^^", "-^^^^^^"}));
  EXPECT_EQ(ascii->underload_values, (std::vector<std::string>{"+UUUUUU", "-UUUUUU"}));
  // On the last sample, `A error 05`, the dot takes the `A` and the group `code` takes `05`.
  EXPECT_EQ(ascii->error_pattern, "^. error (?P<code>[0-9]+)$");
  EXPECT_EQ(ascii->number, NumberFormat{});
  EXPECT_TRUE(ascii->status_tokens.empty());
  EXPECT_FALSE(ascii->max_frame_len.has_value());

  ASSERT_EQ(p.samples.size(), 7u);
  // Sample frames include the delimiter, so both CR and LF belong to the expected bytes.
  EXPECT_EQ(p.samples[0].frame, bytes_of("P+058870\r\n"));
  const Expectation& stable = p.samples[0].expect;
  ASSERT_TRUE(stable.value.has_value());
  // The expected number is 58870, without the plus sign and the leading zero that the frame
  // carries.
  EXPECT_TRUE(stable.value->identical(decimal("58870")));
  EXPECT_EQ(stable.unit, Unit::Kg);
  EXPECT_EQ(stable.stable, true);
  EXPECT_EQ(stable.status, reading::ReadingStatus::Kind::Normal);
  EXPECT_EQ(p.samples[3].expect.mode, WeightMode::Net);
  EXPECT_EQ(p.samples[4].frame, bytes_of("H+^^^^^^\r\n"));
  EXPECT_EQ(p.samples[4].expect.status, reading::ReadingStatus::Kind::Overload);
  // A sample can state outright that no value is expected, which says more than leaving `value`
  // empty. The frame's `+^^^^^^` is the first of the overload texts above.
  EXPECT_TRUE(p.samples[4].expect.no_value);
  EXPECT_EQ(p.samples[6].frame, bytes_of("A error 05\r\n"));
  EXPECT_EQ(p.samples[6].expect.status, reading::ReadingStatus::Kind::DeviceError);
}

TEST(ProfileDocument, FuzzSeedsRead) {
  // One document per decoder format and section form; the fuzzer starts from them.
  for (const char* seed : {"binary-crc.json", "tokens-xor.json", "regex.json"}) {
    SCOPED_TRACE(seed);
    auto read = Profile::from_json(read_file(std::string(BRV_WEIGH_FUZZ_SEEDS_DIR "/") + seed));
    EXPECT_TRUE(read.has_value()) << read.error().text();
  }
}

// Sets out what a profile means when it leaves out all that may be left out; a changed default
// alters such profiles without any edit to them.
TEST(ProfileDocument, MinimalDocumentHasEveryDefault) {
  auto read = Profile::from_json(minimal_document());
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->status, ProfileStatus::Draft);
  EXPECT_TRUE(read->commands.empty());
  EXPECT_TRUE(read->samples.empty());
  EXPECT_FALSE(read->serial.has_value());
  EXPECT_FALSE(read->checksum.has_value());
  EXPECT_FALSE(read->stability.has_value());
  EXPECT_FALSE(read->description.has_value());
  EXPECT_EQ(read->units, UnitConfig{});
  // Checked by itself because the line above compares with the struct's own default and would
  // still pass if that default were turned to false.
  EXPECT_TRUE(read->units.accept_canonical);
  EXPECT_EQ(read->framing, framing::FramingConfig{});
}

TEST(ProfileDocument, EveryRequiredKeyIsNamedWhenMissing) {
  // The missing key is reported just after the document's closing brace (line 9 column 1).
  for (const auto& [key, value] : minimal_keys()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(failure(document_without(key)), "could not parse profile: missing field `" + key + "` at line 9 column 1");
  }
}

TEST(ProfileDocument, TopLevelKeys) {
  const std::string all_keys =
      "one of `schema_version`, `id`, `version`, `name`, `description`, `manufacturer`, `model`, `source`, `status`, "
      "`serial`, `mode`, `commands`, `framing`, `checksum`, `decoder`, `units`, `stability`, `samples`";
  // Column 10 is the end of the key: two spaces of indentation and the eight characters of
  // `"checks"`, quotes included.
  EXPECT_EQ(failure(testing::document_with("checks", "[]")),
            "could not parse profile: unknown field `checks`, expected " + all_keys + " at line 2 column 10");
  // Reported at the second key, characters 13 to 16, before its value is read and before the
  // missing keys are noticed.
  EXPECT_EQ(failure(R"({"id": "a", "id": "b"})"), "could not parse profile: duplicate field `id` at line 1 column 16");
  EXPECT_EQ(failure(R"({"Id": "a"})"),
            "could not parse profile: unknown field `Id`, expected " + all_keys + " at line 1 column 5");

  // An empty last text means that the section must read. Status may be left out, but null is no
  // substitute for that and fails at its first letter.
  check_cases("status", {
                            {"draft", R"("draft")", ""},
                            {"confirmed", R"("confirmed")", ""},
                            {"hardware verified", R"("hardware_verified")", ""},
                            {"one-key object", R"({"confirmed": null})", ""},
                            {"null", "n|ull", "expected value"},
                            {"capitalised", R"("Draft"|)",
                             "unknown variant `Draft`, expected one of `draft`, `confirmed`, `hardware_verified`"},
                            {"one-key object holding an empty object", R"({"draft": |{}})",
                             "invalid type: map, expected unit"},
                        });
  check_cases("description", {
                                 {"null", "null", ""},
                                 {"number", "5|", "invalid type: integer `5`, expected a string"},
                             });
  // 4294967296 is 2 to the power of 32, one more than a u32 can hold. `1.0` is refused although it
  // is a whole number, because the point makes it a floating-point value.
  check_cases("schema_version", {
                                    {"negative", "-1|", "invalid value: integer `-1`, expected u32"},
                                    {"fraction", "1.0|", "invalid type: floating point `1.0`, expected u32"},
                                    {"beyond 32 bits", "4294967296|", "invalid value: integer `4294967296`, expected u32"},
                                    {"text", R"("1"|)", R"(invalid type: string "1", expected u32)"},
                                });
  check_cases("commands", {
                              {"null", "null|", "invalid type: null, expected a sequence"},
                              {"empty", "[]", ""},
                          });
  // Samples and units may be left out, as the array test below shows, yet an explicit null is
  // refused for both.
  check_cases("samples", {{"null", "null|", "invalid type: null, expected a sequence"}});
  check_cases("units", {{"null", "null|", "invalid type: null, expected struct UnitConfig"}});
  // These three sections are optional in the profile itself, so null reads and means that there is
  // none.
  check_cases("serial", {{"null", "null", ""}});
  check_cases("checksum", {{"null", "null", ""}});
  check_cases("stability", {{"null", "null", ""}});
}

TEST(ProfileDocument, ArrayOfValuesInDeclaredOrder) {
  // Holds the first 15 of the 18 values, up to the decoder, and leaves the array open so that each
  // check can end it differently. The nulls keep the places of description, manufacturer, model,
  // serial and checksum.
  const std::string head = R"([1, "t", 2, "T", null, null, null, {"kind": "generic"}, "confirmed", null,)"
                           R"( {"kind": "continuous"}, [], {"method": "raw"}, null,)"
                           R"( {"format": "ascii", "layout": {"kind": "fixed"}, "fields": []})";
  // Closing here leaves out units, stability and samples, the last three keys, which an array may
  // omit just as an object may.
  auto read = Profile::from_json(head + "]");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->version, 2u);
  EXPECT_EQ(read->status, ProfileStatus::Confirmed);
  // Fails at the fourth value, the required name, after three were read; column 11 is the closing
  // bracket.
  EXPECT_EQ(failure(R"([1, "t", 1])"),
            "could not parse profile: invalid length 3, expected struct Profile with 18 elements at line 1 column 11");
  EXPECT_TRUE(Profile::from_json(head + R"(, {}, null, []])").has_value());
  // The head has no line break, so columns follow from its length. The appended text is 18
  // characters long and ends in the bracket at which the 19th value is refused.
  EXPECT_EQ(failure(head + R"(, {}, null, [], 5])"),
            "could not parse profile: invalid length 19, expected struct Profile with 18 elements at line 1 column " +
                std::to_string(head.size() + 18));
}

TEST(ProfileDocument, SizeLimit) {
  const std::string base = minimal_document();
  // Trailing white space is allowed, so the padding changes the size and nothing else. The base
  // must be shorter than the limit, or the unsigned subtraction would wrap round.
  std::string exact = base + std::string(kMaxProfileBytes - base.size(), ' ');
  // The number is written out so that a change to the constant fails here instead of silently
  // moving the test with it.
  ASSERT_EQ(exact.size(), 1'048'576u);
  EXPECT_TRUE(Profile::from_json(exact).has_value());
  exact += ' ';
  // One byte over the limit is refused, with a text that has no line and column, unlike the other
  // refusals here.
  EXPECT_EQ(failure(exact), "could not parse profile: profile is larger than 1048576 bytes");
}

TEST(ProfileDocument, NestingLimit) {
  // The top-level object is level 1 and `source` level 2; its extra key's arrays start at level 3.
  const auto nested = [](std::size_t arrays) {
    // The value of `x` is read in full before the key is refused, which is how the depth of the
    // arrays comes to matter under a key that `generic` does not have.
    return R"({"kind": "generic", "x": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // 125 arrays reach level 127 and are read: the key is then refused as unknown.
  const std::string deepest = nested(125);
  // Being a fault inside a tagged record, the unknown key is reported after the whole of `source`.
  EXPECT_EQ(failure(testing::document_with("source", deepest)),
            testing::expected_failure("source", deepest + "|", "unknown field `x`, there are no fields"));
  // The 126th array is level 128: refused at its bracket.
  const std::string too_deep = nested(126);
  // The first bracket's index plus 126 is the place just past the 126th opening bracket; the
  // marker goes in there, with the closing brackets after it.
  const std::string marked = too_deep.substr(0, too_deep.find('[') + 126) + "|" + too_deep.substr(too_deep.find('[') + 126);
  EXPECT_EQ(failure(testing::document_with("source", too_deep)),
            testing::expected_failure("source", marked, "recursion limit exceeded"));
}

// Pins the exact wording and position of errors in the JSON text itself, as opposed to faults in
// what a profile may contain.
TEST(ProfileDocument, ReaderTexts) {
  const std::string base = minimal_document();
  // Columns count from 1 and point at the offending character: in `{"id": "t",}` the brace after
  // the comma is the 12th. At the end of the text they give the last character read, so nine
  // characters cut short give column 9 and empty text gives column 0. The control character needs
  // an ordinary literal, since a raw one would keep `\x01` as four characters.
  const struct {
    const char* name;
    std::string text;
    std::string failure;
  } cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"trailing text", base + "x", "trailing characters at line 11 column 1"},
      {"second document", base + "{}", "trailing characters at line 11 column 1"},
      {"trailing white space", base + " \t\r\n", ""},
      {"missing colon", R"({"id" "t"})", "expected `:` at line 1 column 7"},
      {"cut short", R"({"id": "t)", "EOF while parsing a string at line 1 column 9"},
      {"trailing comma", R"({"id": "t",})", "trailing comma at line 1 column 12"},
      {"not an object", "5", "invalid type: integer `5`, expected struct Profile at line 1 column 1"},
      {"bad escape", R"({"id": "\q"})", "invalid escape at line 1 column 10"},
      {"control character", "{\"id\": \"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty failure text marks the case that must read, here white space after the document.
    if (c.failure.empty()) {
      EXPECT_TRUE(Profile::from_json(c.text).has_value());
    } else {
      // The common prefix is added here, so the table holds only the part that differs.
      EXPECT_EQ(failure(c.text), "could not parse profile: " + c.failure);
    }
  }
}

}  // namespace
}  // namespace brv_weigh::protocol
