// The `mode`, `commands`, `serial` and `source` sections, in their plain and array forms. `mode`
// and `source` are tagged records: faults inside them stand just after them.
#include <gtest/gtest.h>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::check_cases;
using testing::read_with;

// Reads a document holding the given section and hands back the whole profile, so that the tests
// can pick the member they compare.
Profile profile_with(std::string_view key, std::string_view section) {
  auto read = read_with(key, section);
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and can only be used in a
  // function returning void.
  EXPECT_TRUE(read.has_value()) << read.error();
  // After a failed read the caller gets a default profile instead of a dereferenced error, so the
  // remaining cases of its loop still run.
  return read ? *read : Profile{};
}

// First the forms that read, then the refusals. Both halves matter for `retries`, the one poll
// value that may be left out: it defaults to 0 and must fit in a byte.
TEST(ProfileComm, Modes) {
  // The expected values follow the array order: command, interval, response timeout, retries for a
  // poll, and command, response timeout for on demand. Thus `["poll", "P", 500, 200]` equals the
  // object without `retries`. An empty command and a timeout of 0 read as well; this stage checks
  // form and number range, not whether the values are useful.
  const struct {
    const char* name;
    std::string section;
    CommMode expected;
  } cases[] = {
      {"continuous", R"({"kind": "continuous"})", CommMode::Continuous{}},
      {"stable only", R"({"kind": "stable_only"})", CommMode::StableOnly{}},
      {"poll without retries", R"({"kind": "poll", "command": "P", "interval_ms": 500, "response_timeout_ms": 200})",
       CommMode::Poll{"P", 500, 200, 0}},
      {"poll, the tag last", R"({"command": "P", "interval_ms": 500, "response_timeout_ms": 200, "retries": 3, "kind": "poll"})",
       CommMode::Poll{"P", 500, 200, 3}},
      {"poll as an array", R"(["poll", "P", 500, 200])", CommMode::Poll{"P", 500, 200, 0}},
      {"on demand as an array", R"(["on_demand", "R", 300])", CommMode::OnDemand{"R", 300}},
      {"continuous as an array", R"(["continuous"])", CommMode::Continuous{}},
      {"zero timeouts read", R"({"kind": "on_demand", "command": "", "response_timeout_ms": 0})", CommMode::OnDemand{"", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile_with("mode", c.section).mode, c.expected);
  }
  // The name must be the spelling used for `kind` in the document, not that of the C++ enumerator.
  EXPECT_EQ(name(CommMode::Kind::StableOnly), "stable_only");

  // Lengths leave out the tag: `["poll"]` has length 0 and `["on_demand", "R", 300, 5]` length 3.
  // An unknown key is reported ahead of missing ones: the poll with `interval` lacks `interval_ms`
  // and `response_timeout_ms` too, yet the text names `interval`. The kind must be text; a number
  // is refused here, although a CRC preset may be given by number.
  check_cases(
      "mode",
      {
          {"poll without interval", R"({"kind": "poll", "command": "P", "response_timeout_ms": 200}|)",
           "missing field `interval_ms`"},
          {"poll without command", R"(["poll"]|)", "invalid length 0, expected struct variant CommMode::Poll with 4 elements"},
          {"continuous with an interval", R"({"kind": "continuous", "interval_ms": 5}|)",
           "unknown field `interval_ms`, there are no fields"},
          {"continuous with a command", R"({"command": "P", "kind": "continuous"}|)",
           "unknown field `command`, there are no fields"},
          {"a bare name", R"("continuous"|)", "invalid type: string \"continuous\", expected internally tagged enum CommMode"},
          {"retries beyond a byte", R"({"kind": "poll", "command": "P", "interval_ms": 5, "response_timeout_ms": 5, "retries": 256}|)",
           "invalid value: integer `256`, expected u8"},
          {"retries negative", R"({"kind": "poll", "command": "P", "interval_ms": 5, "response_timeout_ms": 5, "retries": -1}|)",
           "invalid value: integer `-1`, expected u8"},
          {"poll unknown key", R"({"kind": "poll", "command": "P", "interval": 5}|)",
           "unknown field `interval`, expected one of `command`, `interval_ms`, `response_timeout_ms`, `retries`"},
          {"on demand with an interval", R"(["on_demand", "R", 300, 5]|)",
           "invalid length 3, expected struct variant CommMode::OnDemand with 2 elements"},
          {"no kind", R"({"command": "P"}|)", "missing field `kind`"},
          {"empty array", R"([]|)", "missing field `kind`"},
          {"kind capitalised", R"({"kind": "Poll"|})",
           "unknown variant `Poll`, expected one of `continuous`, `stable_only`, `poll`, `on_demand`"},
          {"kind as a number", R"({"kind": 2|})", "invalid type: integer `2`, expected variant identifier"},
          {"kind twice", R"({"kind": "poll", "kind"|: "poll"})", "duplicate field `kind`"},
          {"null", "null|", "invalid type: null, expected internally tagged enum CommMode"},
      });
}

// Covers both ways of writing bytes, escaped text and hex, in object and array form, and then the
// places at which a faulty list is refused.
TEST(ProfileComm, Commands) {
  // `P\\r\\n` is unescaped twice. The raw C++ literal keeps both backslashes, JSON turns each pair
  // into one, and the profile reader then turns the remaining `\r\n` into the bytes 0D 0A. With
  // single backslashes JSON itself would already produce the control characters. The hex form
  // allows spaces between the pairs.
  const Profile profile = profile_with(
      "commands",
      R"([{"name": "P", "bytes": "P\\r\\n", "read_only": true}, {"read_only": false, "name": "Z", "bytes": {"hex": "5A 0D 0A"}, "description": "zero"},)"
      R"( ["T", "T", false], ["S", "", true, null], {"name": "N", "bytes": "x", "read_only": true, "description": null}])");
  // A description that is left out and one that is null both give nullopt, in object and array
  // form alike. Command `S` shows that empty text reads as zero bytes.
  const std::vector<Command> expected = {
      {"P", {'P', 0x0D, 0x0A}, true, std::nullopt},
      {"Z", {'Z', 0x0D, 0x0A}, false, "zero"},
      {"T", {'T'}, false, std::nullopt},
      {"S", {}, true, std::nullopt},
      {"N", {'x'}, true, std::nullopt},
  };
  // Compares the list as a whole, so the commands must also keep the order of the document.
  EXPECT_EQ(profile.commands, expected);

  // Commands are untagged, so faults are reported where they are met: at the key `"reply"|` or the
  // value `80|`, and just after the record for a missing key. An array of two is too short, since
  // `read_only` is required, but the text speaks of 4 elements because it counts the optional
  // description. The object in place of the list is refused before its brace.
  check_cases("commands",
              {
                  {"without read_only", R"([{"name": "P", "bytes": "P"}|])", "missing field `read_only`"},
                  {"read_only as text", R"([{"name": "P", "bytes": "P", "read_only": "yes"|}])",
                   "invalid type: string \"yes\", expected a boolean"},
                  {"bytes as a number", R"([{"name": "P", "bytes": 80|, "read_only": true}])",
                   R"(invalid type: integer `80`, expected escaped text such as "\r\n" or {"hex": "0D0A"})"},
                  {"bytes under HEX", R"([{"name": "P", "bytes": {"HEX"|: "50"}, "read_only": true}])",
                   "unexpected key `HEX`; only `hex` is allowed"},
                  {"array of two", R"([["P", "P"]|])", "invalid length 2, expected struct Command with 4 elements"},
                  {"unknown key", R"([{"name": "P", "bytes": "P", "read_only": true, "reply"|: "x"}])",
                   "unknown field `reply`, expected one of `name`, `bytes`, `read_only`, `description`"},
                  {"an object", R"(|{"name": "P"})", "invalid type: map, expected a sequence"},
              });
}

// Only `baud_rate` is required. The other four settings fall back to defaults, whichever form the
// section takes.
TEST(ProfileComm, SerialSettings) {
  // Names the baud rate alone, so the remaining members come from the struct's own initialisers.
  // The two comparisons below hold only while the reader's defaults agree with those.
  const SerialSettings defaults{.baud_rate = 9600};
  EXPECT_EQ(profile_with("serial", R"({"baud_rate": 9600})").serial, defaults);
  EXPECT_EQ(profile_with("serial", "[9600]").serial, defaults);
  EXPECT_EQ(profile_with("serial", R"({"baud_rate": 9600, "parity": "space"})").serial->parity, Parity::Space);
  // A parity may also be written as a one-key object whose value is null; `{"even": null}` means
  // the same as `"even"`.
  EXPECT_EQ(profile_with("serial", R"({"baud_rate": 19200, "data_bits": 9, "parity": {"even": null}, "stop_bits": 2, "flow_control": "hardware"})")
                .serial,
            (SerialSettings{19200, 9, Parity::Even, 2, FlowControl::Hardware}));
  // Array values go in the order of the struct: baud rate, data bits, parity, stop bits, flow
  // control.
  EXPECT_EQ(profile_with("serial", R"([4800, 7, "odd", 1, "software"])").serial,
            (SerialSettings{4800, 7, Parity::Odd, 1, FlowControl::Software}));
  EXPECT_EQ(name(Parity::Mark), "mark");
  EXPECT_EQ(name(FlowControl::Software), "software");

  // One-key objects are held to stricter rules here than in a CRC preset. `{"even": {}}` is
  // refused although the preset `{"x25": {}}` reads, and a second key is reported at that key
  // instead of after the record. A null parity fails on its first letter, hence `n|ull`. The array
  // of six counts all its values, as there is no tag to leave out.
  check_cases("serial", {
                            {"empty object", "{}|", "missing field `baud_rate`"},
                            {"parity without baud rate", R"({"parity": "even"}|)", "missing field `baud_rate`"},
                            {"parity capitalised", R"({"baud_rate": 9600, "parity": "Even"|})",
                             "unknown variant `Even`, expected one of `none`, `odd`, `even`, `mark`, `space`"},
                            {"parity holding an empty object", R"({"baud_rate": 9600, "parity": {"even": |{}}})",
                             "invalid type: map, expected unit"},
                            {"parity with two keys", R"({"baud_rate": 9600, "parity": {"even": null, "odd"|: null}})",
                             "invalid value: map, expected map with a single key"},
                            {"parity null", R"({"baud_rate": 9600, "parity": n|ull})", "expected value"},
                            {"flow control unknown", R"({"baud_rate": 9600, "flow_control": "rts"|})",
                             "unknown variant `rts`, expected one of `none`, `hardware`, `software`"},
                            {"data bits beyond a byte", R"({"baud_rate": 9600, "data_bits": 300|})",
                             "invalid value: integer `300`, expected u8"},
                            {"stop bits with a point", R"({"baud_rate": 9600, "stop_bits": 1.5|})",
                             "invalid type: floating point `1.5`, expected u8"},
                            {"negative baud rate", R"({"baud_rate": -1|})", "invalid value: integer `-1`, expected u32"},
                            {"array of six", R"([9600, 8, "none", 1, "none", 5]|)",
                             "invalid length 6, expected struct SerialSettings with 5 elements"},
                        });
}

// The three kinds differ in what they carry: nothing for generic, a required document and optional
// section for published, optional notes for learned. A document of one space reads, and a null
// section equals a missing one.
TEST(ProfileComm, Sources) {
  const struct {
    const char* name;
    std::string section;
    ProfileSource expected;
  } cases[] = {
      {"generic", R"({"kind": "generic"})", ProfileSource::Generic{}},
      {"published", R"({"kind": "published", "document": "Manual", "section": "4.2"})",
       ProfileSource::Published{"Manual", "4.2"}},
      {"published without section", R"({"document": " ", "section": null, "kind": "published"})",
       ProfileSource::Published{" ", std::nullopt}},
      {"published as an array", R"(["published", "Manual"])", ProfileSource::Published{"Manual", std::nullopt}},
      {"learned without notes", R"({"kind": "learned"})", ProfileSource::Learned{}},
      {"learned with notes", R"({"kind": "learned", "notes": "site 4"})", ProfileSource::Learned{"site 4"}},
  };
  // The index-free trace name is what tells the cases apart on failure, as they all go through the
  // same comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile_with("source", c.section).source, c.expected);
  }
  // The end of an unknown-key text depends on how many keys the kind has: generic has none and
  // gives "there are no fields", learned has one and names it without "one of".
  check_cases("source", {
                            {"generic with a document", R"({"kind": "generic", "document": "M"}|)",
                             "unknown field `document`, there are no fields"},
                            {"published without document", R"({"kind": "published", "section": "1"}|)",
                             "missing field `document`"},
                            {"learned with a document", R"({"kind": "learned", "document": "M"}|)",
                             "unknown field `document`, expected `notes`"},
                            {"kind capitalised", R"({"kind": "Generic"|})",
                             "unknown variant `Generic`, expected one of `generic`, `published`, `learned`"},
                            {"a bare name", R"("generic"|)",
                             "invalid type: string \"generic\", expected internally tagged enum ProfileSource"},
                        });
}

}  // namespace
}  // namespace brv_weigh::protocol
