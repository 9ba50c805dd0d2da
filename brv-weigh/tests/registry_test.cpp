// Registry::add_profile: the validation of whole profiles (every message, in order, under its
// section's prefix), duplicates, versions, lookups and iteration.
#include <gtest/gtest.h>

#include <string>

#include "brv_weigh/protocol/registry.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::document;
using testing::profile_with;

// `keys` holds the sections handed to profile_with, and `messages` the complete list of faults in
// order. `id` is the one expected in the error, so a failing case that changes the profile's id
// must set it too; a passing case may leave it, as it is then not looked at.
struct Case {
  std::string name;
  std::map<std::string, std::string> keys;
  std::vector<std::string> messages;  // none: the profile registers
  std::string id = "test-profile";
};

// Builds a JSON list of commands named c0 up to c{count - 1}, none of them read_only. With 33
// commands the last is therefore `c32`, which the on-demand case uses to break two rules at once.
std::string commands(std::size_t count) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    // One operand has to be a std::string, since two character pointers cannot be added.
    list += (i > 0 ? ", " : "") + std::string(R"({"name": "c)") + std::to_string(i) + R"(", "bytes": "x", "read_only": false})";
  }
  return list + "]";
}

// Adds the quotes but escapes nothing, so the text must not contain quotes, backslashes or control
// characters.
std::string json_string(const std::string& text) { return "\"" + text + "\""; }

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Runs the cases against a fresh registry apiece; they mostly share one id, and a common registry
// would report duplicates instead of the faults under test.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry registry;
    auto added = registry.add_profile(profile_with(c.keys));
    if (c.messages.empty()) {
      EXPECT_TRUE(added.has_value()) << added.error().text();
      continue;
    }
    // A failure here returns from `check`, so the remaining cases of the table are not run.
    ASSERT_FALSE(added.has_value());
    // The whole error is compared, so an extra, missing or reordered message fails the case.
    EXPECT_EQ(added.error(), error::ProfileError(error::ProfileError::Invalid{c.id, c.messages}));
    // A refused profile must leave nothing behind in the registry.
    EXPECT_EQ(registry.len(), 0u);
  }
}

// An empty id is shown as `?` in the error, any other id as written. Id length is counted in
// bytes, name length in characters: 200 times é is 400 bytes and still passes. A manufacturer
// counts as named even when its text is empty. The learned source in the `generic-x` case
// satisfies the rule on citing, which leaves only the second maker rule to fail.
TEST(ProfileValidation, Identity) {
  check({
      {"schema version 2", {{"schema_version", "2"}}, {"schema_version must be 1, not 2"}},
      {"ids that pass", {{"id", R"("a--b")"}}, {}},
      {"digits in an id", {{"id", R"("scale-2")"}}, {}, "scale-2"},
      {"empty id", {{"id", R"("")"}, {"version", "0"}},
       {"id must be 1 to 64 lowercase letters, digits and inner `-`", "version starts at 1"}, "?"},
      {"leading hyphen", {{"id", R"("-scale")"}}, {"id must be 1 to 64 lowercase letters, digits and inner `-`"}, "-scale"},
      {"trailing hyphen", {{"id", R"("scale-")"}}, {"id must be 1 to 64 lowercase letters, digits and inner `-`"}, "scale-"},
      {"capital", {{"id", R"("Scale")"}}, {"id must be 1 to 64 lowercase letters, digits and inner `-`"}, "Scale"},
      {"id of 64 bytes", {{"id", json_string(std::string(64, 'a'))}}, {}},
      {"id of 65 bytes", {{"id", json_string(std::string(65, 'a'))}},
       {"id must be 1 to 64 lowercase letters, digits and inner `-`"}, std::string(65, 'a')},
      {"name of 200 characters", {{"name", json_string(repeated("é", 200))}}, {}},
      {"name of 201 characters", {{"name", json_string(repeated("é", 201))}}, {"name must be 1 to 200 characters"}},
      {"name of white space", {{"name", R"(" \u3000 ")"}}, {"name must be 1 to 200 characters"}},
      {"manufacturer with a generic source", {{"manufacturer", R"("")"}},
       {"a profile naming a manufacturer or model must cite its source (published or learned)"}},
      {"model of a generic-* profile", {{"id", R"("generic-x")"}, {"model", R"("M")"}, {"source", R"({"kind": "learned"})"}},
       {"a generic-* profile may not name a manufacturer or model"}, "generic-x"},
      {"both maker rules", {{"id", R"("generic-x")"}, {"model", R"("M")"}},
       {"a profile naming a manufacturer or model must cite its source (published or learned)",
        "a generic-* profile may not name a manufacturer or model"},
       "generic-x"},
      {"published without a title", {{"source", R"({"kind": "published", "document": " "})"}, {"model", R"("M")"}},
       {"a published source needs the document title"}},
      {"published with a title", {{"source", R"({"kind": "published", "document": "Manual"})"}, {"manufacturer", R"("Maker")"}}, {}},
  });
}

// A message is given for each definition after the first, so three commands named `read` yield
// two. An interval of 0 with a timeout of 5 breaks two polling rules, because 5 is also above 0,
// while a timeout equal to the interval passes. The mode uses the first command of a given name: a
// later read_only `read` does not rescue an earlier one without it. Commands past the limit of 32
// are still found, as `c32` shows.
TEST(ProfileValidation, CommandsAndMode) {
  const std::string read = R"({"name": "read", "bytes": "R", "read_only": true})";
  check({
      {"32 commands", {{"commands", commands(32)}}, {}},
      {"33 commands", {{"commands", commands(33)}}, {"at most 32 commands are allowed"}},
      {"three commands named read", {{"commands", "[" + read + ", " + read + ", " + read + "]"}},
       {"command `read` is defined twice", "command `read` is defined twice"}},
      {"nameless command without bytes", {{"commands", R"([{"name": " ", "bytes": "", "read_only": true}])"}},
       {"every command needs a name", "command ` ` must be 1 to 256 bytes"}},
      {"command of 257 bytes", {{"commands", R"([{"name": "x", "bytes": ")" + std::string(257, 'x') + R"(", "read_only": true}])"}},
       {"command `x` must be 1 to 256 bytes"}},
      {"command of 256 bytes", {{"commands", R"([{"name": "x", "bytes": ")" + std::string(256, 'x') + R"(", "read_only": true}])"}}, {}},
      {"poll", {{"commands", "[" + read + "]"}, {"mode", R"({"kind": "poll", "command": "read", "interval_ms": 500, "response_timeout_ms": 500})"}}, {}},
      {"poll interval 0 and an unknown command",
       {{"mode", R"({"kind": "poll", "command": "read", "interval_ms": 0, "response_timeout_ms": 5})"}},
       {"polling needs an interval and a response timeout above zero", "the polling response timeout must not exceed the interval",
        "mode uses command `read`, which is not defined"}},
      {"poll timeout above the interval",
       {{"commands", "[" + read + "]"}, {"mode", R"({"kind": "poll", "command": "read", "interval_ms": 100, "response_timeout_ms": 101})"}},
       {"the polling response timeout must not exceed the interval"}},
      {"poll command first without read_only",
       {{"commands", R"([{"name": "read", "bytes": "R", "read_only": false}, )" + read + "]"},
        {"mode", R"({"kind": "poll", "command": "read", "interval_ms": 100, "response_timeout_ms": 50})"}},
       {"command `read` is defined twice", "mode sends command `read` automatically, so it must be read_only"}},
      {"on demand without a timeout",
       {{"commands", "[" + read + "]"}, {"mode", R"({"kind": "on_demand", "command": "read", "response_timeout_ms": 0})"}},
       {"on-demand reads need a response timeout above zero"}},
      {"on demand, command among 33", {{"commands", commands(33)}, {"mode", R"({"kind": "on_demand", "command": "c32", "response_timeout_ms": 10})"}},
       {"at most 32 commands are allowed", "mode sends command `c32` automatically, so it must be read_only"}},
  });
}

// Faults within one section are joined with `; ` into a single message behind that section's
// prefix, while faults of different parts stay separate messages, with those of the profile itself
// first.
TEST(ProfileValidation, Sections) {
  // Unit keys that differ only in case clash when case is ignored and their units differ; `KG`,
  // `Kg` and `kg` all meaning kg is accepted. A key of one blank counts as empty, and the no-break
  // space U+00A0 counts as whitespace. A baud rate of 0 hides the mark parity fault, so only the
  // first is reported. The samples list is 64 entries with a trailing comma plus one, 65 in total.
  check({
      {"framing", {{"framing", R"({"method": "raw", "max_frame_len": 0})"}},
       {"framing: invalid framing configuration: max_frame_len must be at least 1"}},
      {"version 0 and framing", {{"version", "0"}, {"framing", R"({"method": "raw", "max_frame_len": 0})"}},
       {"version starts at 1", "framing: invalid framing configuration: max_frame_len must be at least 1"}},
      {"checksum", {{"checksum", R"({"algorithm": {"type": "xor"}, "field": {"offset_from_end": 3, "encoding": {"type": "ascii_hex", "digits": 3}}})"}},
       {"checksum: invalid checksum configuration: ASCII hex checksum must have 2 or 4 digits"}},
      {"decoder", {{"decoder", R"({"format": "ascii", "layout": {"kind": "fixed"}, "fields": [], "max_frame_len": 0})"}},
       {"decoder: invalid decoder configuration: max_frame_len must be at least 1; at least one field must have the role value, gross or net"}},
      {"unit keys differing in case", {{"units", R"({"map": {"KG": "kg", "kg": "lb"}, "case_insensitive": true})"}},
       {"units: invalid configuration: unit map keys `KG` and `kg` differ only in case but map to different units"}},
      {"unit keys differing in case, not folded", {{"units", R"({"map": {"KG": "kg", "kg": "lb"}})"}}, {}},
      {"unit keys differing in case, same unit", {{"units", R"({"map": {"KG": "kg", "Kg": "kg", "kg": "kg"}, "case_insensitive": true})"}}, {}},
      {"unit keys not trimmed", {{"units", R"({"map": {"": "kg", " ": "g", " kg": "kg", "lb\u00A0": "lb"}})"}},
       {"units: invalid configuration: unit map has an empty key; unit map has an empty key; "
        "unit map key ` kg` has surrounding whitespace; unit map key `lb\u00A0` has surrounding whitespace"}},
      {"stability", {{"stability", R"({"samples": 1, "window_ms": 0, "max_variation": "0.5", "min_stable_ms": 0, "max_sample_age_ms": 100})"}},
       {"stability: invalid configuration: stability: samples must be between 2 and 1024, got 1; window_ms must be greater than 0"}},
      {"serial data bits", {{"serial", R"({"baud_rate": 9600, "data_bits": 9})"}},
       {"serial: invalid transport configuration: data bits must be 5 to 8, got 9"}},
      {"serial baud rate", {{"serial", R"({"baud_rate": 0, "parity": "mark"})"}},
       {"serial: invalid transport configuration: baud rate must be 1 to 4000000, got 0"}},
      {"serial mark parity", {{"serial", R"({"baud_rate": 9600, "parity": "mark"})"}},
       {"serial: unsupported setting: Mark parity: the serial port library cannot set mark or space parity"}},
      {"serial space parity", {{"serial", R"({"baud_rate": 9600, "parity": "space"})"}},
       {"serial: unsupported setting: Space parity: the serial port library cannot set mark or space parity"}},
      {"65 samples", {{"samples", "[" + repeated(R"({"frame": "1\r\n", "expect": {}}, )", 64) + R"({"frame": "1\r\n", "expect": {}}])"}},
       {"at most 64 samples are allowed"}},
  });
}

TEST(Registry, RefusesDuplicatesBeforeValidating) {
  Registry registry;
  ASSERT_TRUE(registry.add_profile(profile_with({})).has_value());
  // The empty name would fail validation, so getting the duplicate error proves that id and
  // version are compared first.
  auto again = registry.add_profile(profile_with({{"name", R"("")"}}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "profile `test-profile` version 1 already exists");
  EXPECT_EQ(registry.len(), 1u);
}

TEST(Registry, VersionsLookupsAndOrder) {
  Registry registry;
  // The order of adding is chosen to expose wrong sorting: version 10 of `b` is neither the first
  // nor the last one added, and as text it would sort before 2 and 3.
  for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
           {"b", "3"}, {"a-x", "1"}, {"b", "10"}, {"b", "2"}, {"a", "7"}}) {
    auto added = registry.add_profile(profile_with({{"id", json_string(id)}, {"version", version}}));
    ASSERT_TRUE(added.has_value()) << added.error().text();
  }
  EXPECT_EQ(registry.len(), 5u);
  // Without a version the highest number wins, not the latest addition.
  EXPECT_EQ(registry.get("b")->profile().version, 10u);
  EXPECT_EQ(registry.get_version("b", 2)->profile().version, 2u);
  // A version must match exactly; there is no fallback to a neighbouring one.
  EXPECT_EQ(registry.get_version("b", 4), nullptr);
  EXPECT_EQ(registry.get("B"), nullptr);
  EXPECT_EQ(registry.get("c"), nullptr);
  std::vector<std::string> order;
  for (const auto& pipeline : registry.pipelines()) {
    order.push_back(pipeline->profile().id + "@" + std::to_string(pipeline->profile().version));
  }
  // Profiles are ordered by id, then by version as a number. Sorting the joined texts would put
  // `a-x@1` before `a@7`, since `-` is below `@`; comparing ids puts `a` first, as it is a prefix
  // of `a-x`.
  EXPECT_EQ(order, (std::vector<std::string>{"a@7", "a-x@1", "b@2", "b@3", "b@10"}));

  // A pipeline outlives the registry it came from.
  const auto kept = registry.get("a");
  registry = Registry();
  EXPECT_EQ(registry.len(), 0u);
  // Decoding uses the pipeline's contents instead of only testing the pointer, after the registry
  // has been emptied.
  EXPECT_TRUE(kept->decode(testing::bytes_of("5"), "d", {}).has_value());
}

TEST(Registry, ImportJson) {
  Registry registry;
  // Text after a complete document must be refused, not ignored. Only the start of the message is
  // checked, so the test does not depend on the length of the document.
  auto parsed = registry.import_json(document() + "x");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind(), error::ProfileError::Kind::Parse);
  EXPECT_TRUE(parsed.error().text().starts_with("could not parse profile: trailing characters at line ")) << parsed.error().text();
  // Version 0 reads without a fault and is refused by validation, hence `invalid profile` instead
  // of `could not parse profile`.
  auto invalid = registry.import_json(document({{"version", "0"}}));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text(), "invalid profile `test-profile`: version starts at 1");
  // The same document registers now, so the refused attempts above did not occupy its id and
  // version.
  EXPECT_TRUE(registry.import_json(document()).has_value());
  EXPECT_EQ(registry.len(), 1u);
}

}  // namespace
}  // namespace brv_weigh::protocol
