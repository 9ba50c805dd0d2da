/*
 * Checks the typed JSON reader by the exact text and position of its faults, then checks the
 * bounded reader and the value budget against the strict reader. The sample types stand in for a
 * caller's own: each has a read_json overload that names its keys or variants, and read_text,
 * read_value and containers of these types reach that overload. Most record tests are tables of
 * cases run through one checking template, while tests of custom callbacks capture local variables
 * by reference and inspect them afterwards. The budget tests build large texts from one helper and
 * compare what is refused with what is just taken. The tests share no changing state, so they can
 * run in any order.
 */
#include "json/read.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/bounded.h"
#include "json/write.h"

namespace sample {

// Has no zero value set aside for "absent"; the record that uses it wraps it in an optional for
// that.
enum class Store { file, os };

// A nested record with one required key, so a fault inside it can be told apart from one in the
// record around it.
struct Inner {
  std::uint32_t x = 0;
};

// A tagged record flattened into one struct: `kind` holds the index of the variant, and the other
// two fields are filled only for poll. After a stream is read they keep whatever they held before.
struct Mode {
  std::size_t kind = 0;  // 0 stream, 1 poll
  std::uint32_t interval_ms = 0;
  std::string command;
};

// Covers each way a key can be declared: required, optional and defaulted, with a number, text,
// list, nested record, enumeration and tagged record as values.
struct Sample {
  std::uint8_t a = 0;
  std::string b;
  std::optional<std::string> c;
  Inner inner;
  std::vector<std::uint16_t> list;
  std::optional<Store> store;
  std::optional<Mode> mode;
};

// Differs from Sample in its reader, which skips keys it does not know instead of refusing them.
struct Lenient {
  std::uint8_t a = 0;
};

// Lies in the namespace of its output type so that the json templates find it by
// argument-dependent lookup; moved elsewhere, read_text could no longer reach it. The text given
// to Record is what a type fault names after "expected".
json::Status read_json(json::Input in, Inner& out) {
  return json::Record(in, "struct Inner").required("x", out.x).read();
}

json::Status read_json(json::Input in, Store& out) {
  // Names match by exact case, and their order here is the order in the fault text: "OS" gives
  // "expected `file` or `os`".
  static constexpr json::EnumName<Store> names[] = {{"file", Store::file}, {"os", Store::os}};
  return json::read_enum(in, "enum Store", names, out);
}

json::Status read_json(json::Input in, Mode& out) {
  // The position in this array is the number passed to the callback and stored in `kind`, so
  // reordering the names changes what 0 and 1 mean.
  static constexpr std::string_view variants[] = {"stream", "poll"};
  return json::read_tagged(in, "internally tagged enum Mode", "kind", variants,
                           [&out](std::size_t variant, json::Input content) -> json::Status {
                             // Stored before the variant's keys are read, so `kind` is already set
                             // if one of those keys then fails.
                             out.kind = variant;
                             // A record with no declared keys accepts just the tag: {"kind":
                             // "stream", "x": 1} fails with "there are no fields".
                             if (variant == 0) return json::Record(content, "struct variant Mode::stream").read();
                             return json::Record(content, "struct variant Mode::poll")
                                 .required("interval_ms", out.interval_ms)
                                 .required("command", out.command)
                                 .read();
                           });
}

json::Status read_json(json::Input in, Sample& out) {
  // The order of declaration shows in the faults: {} reports `a` as missing, not `b`, and an
  // unknown key lists the names in this order. A change here must be matched in kKeys.
  return json::Record(in, "struct Sample")
      .required("a", out.a)
      .required("b", out.b)
      .optional("c", out.c)
      .defaulted("inner", out.inner)
      .defaulted("list", out.list)
      .optional("store", out.store)
      .optional("mode", out.mode)
      .read();
}

json::Status read_json(json::Input in, Lenient& out) {
  // With skip, an unknown key may even repeat, but its value must still be well-formed JSON, and a
  // repeated `a` is refused as before.
  return json::Record(in, "struct Lenient", json::UnknownKeys::skip).required("a", out.a).read();
}

}  // namespace sample

namespace json {
namespace {

// One row of a table: a label for the failure trace, the JSON text and the complete fault message,
// position included.
struct Case {
  const char* name;
  std::string text;
  std::string expected;  // "" for a text that reads
};

// Reads every text as a T and compares the whole message, so a changed word or column fails the
// case. It returns void because ASSERT_FALSE leaves the function with a plain return.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Adds the case name to any failure below; without it, all rows would report the same source
    // line.
    SCOPED_TRACE(c.name);
    auto read = read_text<T>(c.text);
    if (c.expected.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a successful read.
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      // A text that reads when it should not ends the whole table here, since there is no error to
      // compare; the rows after it are not run. The EXPECT checks let the loop go on.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.expected);
    }
  }
}

// Must keep the order in which Sample's reader declares its keys. Being a std::string, it also
// lets the tables join literals to it with +.
const std::string kKeys = "one of `a`, `b`, `c`, `inner`, `list`, `store`, `mode`";

// A scalar is placed at its last character: in {"a": 300 the number fills columns 7 to 9, giving
// 9. A list or map is placed just before its opening bracket, so [1] at column 7 gives 6, and at
// the very start of the text gives 0.
TEST(JsonRecord, ValueFaults) {
  check<sample::Sample>({
      {"minimal record", R"({"a": 1, "b": "x"})", ""},
      {"out of width", R"({"a": 300, "b": 5})", "invalid value: integer `300`, expected u8 at line 1 column 9"},
      {"negative", R"({"a": -1, "b": "x"})", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {"fraction", R"({"a": 1.0, "b": "x"})", "invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
      {"exponent", R"({"a": 1e2, "b": "x"})", "invalid type: floating point `100.0`, expected u8 at line 1 column 9"},
      {"text", R"({"a": "7", "b": "x"})", "invalid type: string \"7\", expected u8 at line 1 column 9"},
      {"boolean", R"({"a": true})", "invalid type: boolean `true`, expected u8 at line 1 column 10"},
      {"null", R"({"a": null})", "invalid type: null, expected u8 at line 1 column 10"},
      {"list", R"({"a": [1], "b": "x"})", "invalid type: sequence, expected u8 at line 1 column 6"},
      {"map", R"({"a": {}, "b": "x"})", "invalid type: map, expected u8 at line 1 column 6"},
      {"null text", R"({"a": 1, "b": null})", "invalid type: null, expected a string at line 1 column 18"},
      {"optional null", R"({"a": 1, "b": "x", "c": null})", ""},
      {"list element", R"({"a": 1, "b": "x", "list": [1, 70000]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 36"},
      {"list given text", R"({"a": 1, "b": "x", "list": "x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 30"},
      {"record given list", R"([1])", "invalid type: sequence, expected struct Sample at line 1 column 0"},
      {"record given number", R"(  5)", "invalid type: integer `5`, expected struct Sample at line 1 column 3"},
      {"quoted text", "{\"a\": \"q\\\"\\n\\u00e9\\u0301\"}",
       "invalid type: string \"q\\\"\\n\xc3\xa9\\u{301}\", expected u8 at line 1 column 25"},
      {"number out of range", R"({"a": 1e999})", "number out of range at line 1 column 11"},
  });
}

// A fault about a key is placed just before its colon, white space included: in {"z"  : 1} the key
// ends at column 4 and the colon is at 7, giving 6. A missing key is known only once the record
// closes, so it is placed at the closing brace.
TEST(JsonRecord, KeyFaults) {
  check<sample::Sample>({
      {"unknown key", R"({"a": 1, "z": 0, "b": 5})", "unknown field `z`, expected " + kKeys + " at line 1 column 12"},
      {"white space after the key", R"({"z"  : 1})", "unknown field `z`, expected " + kKeys + " at line 1 column 6"},
      {"key on the next line", "{\"a\": 1,\n \"zz\"\n : 1}",
       "unknown field `zz`, expected " + kKeys + " at line 3 column 1"},
      {"repeated key", R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
      {"missing key", R"({"a": 1})", "missing field `b` at line 1 column 8"},
      {"missing first key", R"({"b": "x"})", "missing field `a` at line 1 column 10"},
      {"missing keys in declared order", R"({})", "missing field `a` at line 1 column 2"},
      {"case matters", R"({"A": 1})", "unknown field `A`, expected " + kKeys + " at line 1 column 4"},
  });
}

// Reading stops at the first fault met from left to right, whatever its sort. An unknown or
// repeated key is refused before its value is looked at, and a missing key comes last because it
// needs the closing brace, so a text cut short reports its end instead.
TEST(JsonRecord, FirstFaultInTextOrderWins) {
  check<sample::Sample>({
      {"type fault before unknown key", R"({"b": "x", "a": "y", "z": 1})",
       "invalid type: string \"y\", expected u8 at line 1 column 19"},
      {"unknown key before type fault", R"({"z": 1, "a": "y"})",
       "unknown field `z`, expected " + kKeys + " at line 1 column 4"},
      {"type fault before syntax fault", R"({"a": "x", "b": })", "invalid type: string \"x\", expected u8 at line 1 column 9"},
      {"syntax fault before type fault", R"({"a" 1, "b": 5})", "expected `:` at line 1 column 6"},
      {"unknown key before the syntax fault in its value", R"({"z": [1,})",
       "unknown field `z`, expected " + kKeys + " at line 1 column 4"},
      {"repeated key before its bad value", R"({"a": 1, "a": "x"})", "duplicate field `a` at line 1 column 12"},
      {"syntax fault before missing key", R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
      {"nested unknown key", R"({"inner": {"x": 1, "y": 2}, "a": 999})",
       "unknown field `y`, expected `x` at line 1 column 22"},
      {"nested missing key", R"({"inner": {}, "a": 1, "b": "x"})", "missing field `x` at line 1 column 12"},
      {"nested before outer missing key", R"({"inner": {"x": -5}})",
       "invalid value: integer `-5`, expected u32 at line 1 column 18"},
      {"trailing characters after the record", R"({"a": 1, "b": "x"} x)", "trailing characters at line 1 column 20"},
      {"type fault before trailing characters", R"({"a": 1, "b": 2} x)",
       "invalid type: integer `2`, expected a string at line 1 column 15"},
  });
}

// The sort of wrong value decides both wording and place: an unknown name is placed at its closing
// quote (32), a number gives "expected value" at its first digit (29), and an object is a type
// fault just before its brace (28).
TEST(JsonRecord, Enumerations) {
  check<sample::Sample>({
      {"named", R"({"a": 1, "b": "x", "store": "os"})", ""},
      {"null is none", R"({"a": 1, "b": "x", "store": null})", ""},
      {"unknown name", R"({"a": 1, "b": "x", "store": "OS"})",
       "unknown variant `OS`, expected `file` or `os` at line 1 column 32"},
      {"number", R"({"a": 1, "b": "x", "store": 5})", "expected value at line 1 column 29"},
      {"object", R"({"a": 1, "b": "x", "store": {}})", "invalid type: map, expected enum Store at line 1 column 28"},
  });
  auto read = read_text<sample::Sample>(R"({"a": 1, "b": "x", "store": "file"})");
  ASSERT_TRUE(read.has_value());
  // An empty optional never equals a value, so this also proves that the key was read, although
  // `file` is the enumerator with value zero.
  EXPECT_EQ(read->store, sample::Store::file);
}

// The tag may stand anywhere in the object, so the variant's keys are read only after the whole
// object has been taken in. Faults in the tag itself are found on the way and keep their own
// position; faults in the variant's keys are placed after the object.
TEST(JsonRecord, TaggedRecords) {
  // Is 27 characters long, so the mode object opens at column 28 and a four-letter tag value after
  // {"kind": ends at column 42.
  const std::string head = R"({"a": 1, "b": "x", "mode": )";
  // Gives the column of the last character, which is the outer closing brace right after the mode
  // object. This holds only for one-line texts that end with that brace.
  const auto at_end = [](const std::string& text) {
    return " at line 1 column " + std::to_string(text.size());
  };
  // These three texts are named because their length is needed again for the expected column.
  const std::string bad_type = head + R"({"kind": "poll", "interval_ms": "5", "command": "P"}})";
  const std::string no_fields = head + R"({"kind": "stream", "x": 1}})";
  const std::string missing = head + R"({"kind": "poll"}})";
  // Two rows show the order of checks: a syntax fault later in the object beats the bad
  // interval_ms, which is not examined until the object ends, but an unknown tag is refused at
  // once, before the syntax fault after it.
  check<sample::Sample>({
      {"tag first", head + R"({"kind": "poll", "interval_ms": 5, "command": "P"}})", ""},
      {"tag last", head + R"({"interval_ms": 5, "command": "P", "kind": "poll"}})", ""},
      {"variant without keys", head + R"({"kind": "stream"}})", ""},
      {"variant fault after the whole object", bad_type,
       "invalid type: string \"5\", expected u32" + at_end(bad_type)},
      {"variant refuses other keys", no_fields, "unknown field `x`, there are no fields" + at_end(no_fields)},
      {"variant key missing", missing, "missing field `interval_ms`" + at_end(missing)},
      {"unknown variant", head + R"({"kind": "walk"}})",
       "unknown variant `walk`, expected `stream` or `poll` at line 1 column 42"},
      {"tag not text", head + R"({"kind": 5}})", "invalid type: integer `5`, expected variant identifier at line 1 column 37"},
      {"missing tag", head + R"({"interval_ms": 5}})", "missing field `kind` at line 1 column 45"},
      {"repeated tag", head + R"({"kind": "poll", "kind": "poll"}})", "duplicate field `kind` at line 1 column 50"},
      {"syntax fault inside beats an earlier variant fault",
       head + R"({"kind": "poll", "interval_ms": "5", "command": }})", "expected value at line 1 column 76"},
      {"unknown variant beats a later syntax fault", head + R"({"kind": "walk", "x": })",
       "unknown variant `walk`, expected `stream` or `poll` at line 1 column 42"},
  });
  // The tag sits between the two keys, so one of them is met before the variant is known and must
  // still reach its field.
  auto read = read_text<sample::Sample>(head + R"({"command": "P", "kind": "poll", "interval_ms": 7}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Guards the dereferences below, since `mode` is an optional and may be empty.
  ASSERT_TRUE(read->mode.has_value());
  EXPECT_EQ(read->mode->kind, 1u);
  EXPECT_EQ(read->mode->interval_ms, 7u);
  EXPECT_EQ(read->mode->command, "P");

  // At the top level a variant fault has no position; in a list it is placed after the element.
  EXPECT_EQ(read_text<sample::Mode>(R"({"kind": "poll"})").error(), "missing field `interval_ms`");
  // The object closes at column 16; the reported 18 also takes in the comma and the space before
  // the next element.
  EXPECT_EQ(read_text<std::vector<sample::Mode>>(R"([{"kind":"poll"}, 1])").error(),
            "missing field `interval_ms` at line 1 column 18");
}

TEST(JsonRecord, SkippedKeys) {
  // 300 levels are far beyond the 127 that a value being read may have, which shows that skipping
  // is not held to that limit.
  std::string deep = R"({"zz": )" + std::string(300, '[') + std::string(300, ']') + R"(, "a": 1})";
  // A skipped value is checked for syntax but not converted, so 1e400 and a lone surrogate pass.
  // In the last row 130 levels do not matter either: a list is the wrong type for `a` and is
  // refused at its opening bracket.
  check<sample::Lenient>({
      {"unknown keys skipped", R"({"zz": {"q": [1, "x"]}, "a": 1, "yy": null})", ""},
      {"repeated unknown key", R"({"zz": 1, "zz": 2, "a": 1})", ""},
      {"repeated known key", R"({"a": 1, "zz": 2, "a": 1})", "duplicate field `a` at line 1 column 21"},
      {"deep skipped value", deep, ""},
      {"number out of range skipped", R"({"zz": 1e400, "a": 1})", ""},
      {"lone surrogate skipped", R"({"zz": "\ud800", "a": 1})", ""},
      {"trailing comma in a skipped list", R"({"zz": [1,], "a": 1})", "expected value at line 1 column 11"},
      {"trailing comma in a skipped object", R"({"zz": {"q":1,}, "a":1})", "key must be a string at line 1 column 15"},
      {"number cut short in a skipped value", R"({"zz": 1.)", "invalid number at line 1 column 9"},
      {"control character in a skipped string", "{\"zz\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"missing colon after a skipped key", R"({"zz" 1})", "expected `:` at line 1 column 7"},
      {"deep read value", R"({"a": )" + std::string(130, '[') + std::string(130, ']') + "}",
       "invalid type: sequence, expected u8 at line 1 column 6"},
  });
  // The same faults in a value that is read keep the reader's own texts.
  EXPECT_EQ(parse_value(R"({"zz": [1,], "a": 1})").error(), "trailing comma at line 1 column 11");
  EXPECT_EQ(parse_value(R"({"zz": 1.)").error(), "EOF while parsing a value at line 1 column 9");
}

// The list of known keys is worded by its length: none, one name alone, two joined by "or", and
// from three on "one of" as in kKeys.
TEST(JsonRecord, KeyLists) {
  struct Two {
    int unused = 0;
  };
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  // Builds the record with the first `keys` names, so one lambda covers all three wordings.
  const auto read = [&](std::string_view text, int keys) {
    return read_text(text, {}, [&](Input in) {
      Record record(in, "struct Keys");
      // The returned value can be dropped because required() changes the record in place; the
      // expected texts below name the keys added this way.
      if (keys >= 1) record.required("a", a);
      if (keys >= 2) record.required("b", b);
      return record.read();
    });
  };
  EXPECT_EQ(read(R"({"z": 1})", 0).error(), "unknown field `z`, there are no fields at line 1 column 4");
  EXPECT_EQ(read(R"({"z": 1})", 1).error(), "unknown field `z`, expected `a` at line 1 column 4");
  EXPECT_EQ(read(R"({"z": 1})", 2).error(), "unknown field `z`, expected `a` or `b` at line 1 column 4");
}

// A key can be read by a callback instead of an overload. The callback picks a form by the kind of
// value and builds its own faults, and the record still adds the position to them.
TEST(JsonRecord, CustomReaders) {
  // A byte string: escaped text or an object whose only key is `hex`.
  std::string bytes;
  const auto read = [&](std::string_view text) {
    return read_text(text, {}, [&](Input in) -> Status {
      return Record(in, "struct Sample")
          .required("frame",
                    [&](Input value) -> Status {
                      // sound() is tested first, so kind() and node() are consulted only when it
                      // holds. A value that fails both branches falls through to the type fault at
                      // the end.
                      if (value.sound() && value.kind() == Kind::string) {
                        // Looks at the decoded text: the JSON "P\\" holds P and one backslash. The
                        // fault is placed at the closing quote, column 15.
                        if (value.node().string().ends_with("\\")) return fail(value.fail("text ends with a lone `\\`"));
                        bytes = value.node().string();
                        return {};
                      }
                      if (value.sound() && value.kind() == Kind::object) {
                        return read_map(value, "a map", [&](std::string_view key, Input hex) -> Status {
                          if (key != "hex") {
                            // Moves the fault from the value to its key: "HEX" fills columns 12 to
                            // 16, giving 16.
                            return fail(hex.placed_at_key(
                                Fault{"unexpected key `" + std::string(key) + "`; only `hex` is allowed", {}}));
                          }
                          return read_json(hex, bytes);
                        });
                      }
                      // The argument is inserted as it stands after "expected", so any wording can
                      // describe the accepted forms.
                      return fail(value.invalid_type(R"(escaped text such as "\r\n" or {"hex": "0D0A"})"));
                    })
          .read();
    });
  };
  EXPECT_TRUE(read(R"({"frame": "P+1"})").has_value());
  EXPECT_EQ(read(R"({"frame": "P\\"})").error(), "text ends with a lone `\\` at line 1 column 15");
  EXPECT_EQ(read(R"({"frame": {"HEX": "0D"}})").error(),
            "unexpected key `HEX`; only `hex` is allowed at line 1 column 16");
  EXPECT_EQ(read(R"({"frame": 5})").error(),
            R"(invalid type: integer `5`, expected escaped text such as "\r\n" or {"hex": "0D0A"} at line 1 column 11)");
}

TEST(JsonRecord, SectionReadAsAMapFirst) {
  // A section first read whole into a map (a repeated key keeps the later value), then as a tagged
  // record from that map: its faults are placed after the section.
  std::size_t method = 99;
  const auto read = [&](std::string_view text) {
    return read_text(text, {}, [&](Input in) -> Status {
      return Record(in, "struct Profile")
          .required("framing",
                    [&](Input value) -> Status {
                      // Must come before read_any, which would accept any kind of value; this
                      // check is what turns 5 into "expected a map".
                      if (auto fault = value.enter(Kind::object, "a map")) return fail(*fault);
                      nlohmann::json map;
                      // Takes the whole section in before the tag is looked at, so a syntax fault
                      // inside it is reported first, with its own position.
                      if (auto status = read_any(value, map); !status) return status;
                      static constexpr std::string_view variants[] = {"delimiter", "raw"};
                      // The second pass reads from memory, where there are no columns, so its
                      // faults carry none until the outer record supplies one.
                      return read_from_value(map, [&](Input section) {
                        return read_tagged(section, "internally tagged enum FramingMethod", "method", variants,
                                           [&](std::size_t variant, Input content) {
                                             method = variant;
                                             return Record(content, "struct variant").read();
                                           });
                      });
                    })
          .read();
    });
  };
  EXPECT_TRUE(read(R"({"framing": {"method": "delimiter", "method": "raw"}})").has_value());
  EXPECT_EQ(method, 1u);
  // The first tag is valid and the second is not, and the later one counts. Column 48 is the outer
  // brace just after the section; the trailing space is not included.
  const std::string unknown = R"({"framing": {"method": "raw", "method": "nope"}} )";
  EXPECT_EQ(read(unknown).error(), "unknown variant `nope`, expected `delimiter` or `raw` at line 1 column 48");
  EXPECT_EQ(read(R"({"framing": 5})").error(), "invalid type: integer `5`, expected a map at line 1 column 13");
  EXPECT_EQ(read(R"({"framing": {"x": [1,]}})").error(), "trailing comma at line 1 column 22");
}

// A map keeps the last value of a repeated key, unlike a record, which refuses the repeat.
TEST(JsonRecord, MapsAndIntegers) {
  auto map = read_text<std::map<std::string, std::int8_t>>(R"({"b": -128, "a": 127, "b": 1})");
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(*map, (std::map<std::string, std::int8_t>{{"a", 127}, {"b", 1}}));
  EXPECT_EQ(read_text<std::int8_t>("-129").error(), "invalid value: integer `-129`, expected i8 at line 1 column 4");
  // Fits an unsigned 64-bit integer, so it is still called an integer, just one out of range for
  // i64. One past the unsigned maximum, below, turns into floating point and becomes a type fault
  // instead.
  EXPECT_EQ(read_text<std::int64_t>("9223372036854775808").error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(*read_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(read_text<std::uint64_t>("18446744073709551616").error(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(read_text<std::uint32_t>("-0").error(), "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  EXPECT_EQ(*read_text<double>("5"), 5.0);
  EXPECT_EQ(read_text<bool>("\"true\"").error(), "invalid type: string \"true\", expected a boolean at line 1 column 6");
}

// The same rules apply to a tree built in memory, but messages end without a position. A wrong
// kind for an enumeration is also worded differently than in text, where it is "expected value".
TEST(JsonRecord, InMemoryValuesHaveNoPositions) {
  EXPECT_EQ(read_value<sample::Sample>(nlohmann::json{{"a", 300}, {"b", "x"}}).error(),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_value<sample::Sample>(nlohmann::json{{"a", 1}, {"b", "x"}, {"store", 5}}).error(),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read_value<sample::Sample>(nlohmann::json{{"a", 1}}).error(), "missing field `b`");
  // nlohmann::json makes an object of a braced list whose items are all pairs starting with a
  // string; {1, 2} does not fit that and becomes an array.
  auto read = read_value<sample::Sample>(nlohmann::json{{"a", 1}, {"b", "x"}, {"list", {1, 2}}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->list, (std::vector<std::uint16_t>{1, 2}));
}

// `count` zeros as one array: the densest text of values there is.
std::string dense_zeros(std::size_t count) {
  std::string text = "[";
  // No comma before the first zero. For one or more zeros the text is 2 * count + 1 bytes and
  // makes count + 1 values, the array being one of them.
  for (std::size_t k = 0; k < count; ++k) text += k == 0 ? "0" : ",0";
  return text + "]";
}

// What the strict reader takes, the bounded one takes as the same value.
TEST(BoundedReader, ReadsWhatTheStrictReaderReads) {
  // Includes both ends of the 64-bit integer range, an integer beyond it, a surrogate pair, empty
  // containers and white space around tokens, where two readers could easily differ.
  const std::vector<std::string> texts = {
      R"({"fields":{},"photos":[{"slot":"front","data_url":"data:image/jpeg;base64,AAAA"}]})",
      R"([1, -2, 18446744073709551615, -9223372036854775808, 1.5, 1e300, 100000000000000000000, true, null])",
      R"({"text":"caf\u00e9 \ud83d\ude00 \"quoted\" \\ \/ \n","nested":[[[]],{}],"empty":""})",
      " \n\t{\"a\" : [ 1 , 2 ] }\r\n",
      R"("just text")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto strict = parse_value(text);
    ASSERT_TRUE(strict.has_value()) << strict.error();
    auto bounded = read_bounded(text);
    ASSERT_TRUE(bounded.has_value()) << bounded.error();
    EXPECT_EQ(canonical(*bounded), canonical(*strict));
  }
}

// What the strict reader refuses, the bounded one refuses too.
TEST(BoundedReader, RefusesWhatTheStrictReaderRefuses) {
  // 128 lists inside one another, one more than is allowed.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  struct Case {
    const char* name;
    std::string text;
    std::string fault;  // "" for the library's own syntax text
  } cases[] = {
      {"a repeated key", R"({"a":1,"b":{"c":2,"c":3}})", "duplicate field `c`"},
      {"128 levels", deep, "recursion limit exceeded"},
      {"trailing text", "{} {}", ""},
      {"a trailing comma", "[1,2,]", ""},
      {"a comment", "[1] // note", ""},
      {"invalid UTF-8", "[\"\xff\"]", ""},
      {"a lone surrogate", R"(["\ud800"])", ""},
      {"a control character", "[\"a\x01\"]", ""},
      {"empty text", "", ""},
      {"a byte-order mark", "\xef\xbb\xbf{}", "expected value"},
      {"a number out of range", "[1e400]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_value(c.text).has_value());
    auto bounded = read_bounded(c.text);
    ASSERT_FALSE(bounded.has_value());
    if (!c.fault.empty()) {
      EXPECT_EQ(bounded.error(), c.fault);
    }
    // Makes sure the refusal comes from the fault being tested and not from the budget, which
    // would hide it.
    EXPECT_NE(bounded.error(), kTooManyValues);
  }
  // Dropping one bracket from each end keeps the text balanced and brings it to the deepest
  // nesting that is taken.
  deep.erase(0, 1);
  deep.pop_back();
  EXPECT_TRUE(read_bounded(deep).has_value());  // 127 levels
}

// A JSON text kept in a stored row reads as the library reads it, a repeated key keeping its last
// value; one that is no JSON, holds more values than a request body of its size may, or is nested
// too deep reads as a discarded value, the dense one without building its values.
TEST(BoundedReader, AStoredTextReadsWithinWhatARequestBodyOfItsSizeMayHold) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;  // canonical; none: discarded
  } cases[] = {
      {"a photo list", R"([{"slot":"front","file":"a.jpg"}])", R"([{"file":"a.jpg","slot":"front"}])"},
      {"a repeated key", R"({"a":1,"a":2})", R"({"a":2})"},
      // 131,329 bytes may hold 65,536 + 128 values: the list and 65,663 elements, not one more.
      {"one value past", dense_zeros(65'664), std::nullopt},
      {"just within", dense_zeros(65'663), "within"},
      {"no JSON", "{ nope", std::nullopt},
      {"128 levels", deep, std::nullopt},
  };
  // An absent value expects a discarded result, "within" asks only for an array because the full
  // text would be too long to list, and anything else is compared in canonical form.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json read = read_stored(c.text);
    if (!c.value) {
      EXPECT_TRUE(read.is_discarded());
    } else if (*c.value == "within") {
      EXPECT_TRUE(read.is_array());
    } else {
      EXPECT_EQ(canonical(read), *c.value);
    }
  }
  // Being over budget covers too deep a nesting as well as too many values, but not a plain syntax
  // fault, as the third line shows.
  EXPECT_TRUE(is_over_budget(read_bounded(deep, stored_text_budget(deep.size())).error()));
  EXPECT_TRUE(is_over_budget(read_bounded(dense_zeros(70'000), stored_text_budget(140'000)).error()));
  EXPECT_FALSE(is_over_budget(read_bounded("{ nope", stored_text_budget(6)).error()));
}

// The values a text makes are bounded by its size: a dense text is refused once it passes the
// budget, a text of the same size in long strings is taken, and the count of values has a bound of
// its own.
TEST(BoundedReader, TheValuesOfATextAreBoundedByItsSize) {
  // The allowance is six bytes per byte of text, but at least 64 KiB: a 10-byte text would get 60
  // and is given 65,536 instead.
  const ValueBudget budget{.factor = 6, .floor = 64 * 1024};
  const std::string dense = dense_zeros(200'000);  // 400 KB making 200,000 values
  auto refused = read_bounded(dense, budget);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kTooManyValues);
  EXPECT_EQ(budget.bytes_for(dense.size()), 6 * dense.size());
  EXPECT_EQ(budget.bytes_for(10), 64u * 1024);

  // The four bytes taken off make room for two brackets and two quotes, so both texts have the
  // same size and differ only in how many values they make.
  const std::string strings = "[\"" + std::string(dense.size() - 4, 'a') + "\"]";
  ASSERT_EQ(strings.size(), dense.size());
  EXPECT_TRUE(read_bounded(strings, budget).has_value());

  // 1000 zeros and their list are 1001 values, so a limit of 1001 is just enough and 1000 is one
  // short.
  EXPECT_TRUE(read_bounded(dense_zeros(1000), ValueBudget{.max_values = 1001}).has_value());
  auto counted = read_bounded(dense_zeros(1000), ValueBudget{.max_values = 1000});
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(counted.error(), kTooManyValues);
  // Objects count their members with their keys.
  std::string members = "{";
  // Each key is a different number, since a repeated one would be refused as a duplicate before
  // the budget could matter.
  for (int k = 0; k < 20'000; ++k) members += (k == 0 ? "\"" : ",\"") + std::to_string(k) + "\":0";
  members += "}";
  EXPECT_EQ(read_bounded(members, budget).error(), kTooManyValues);
}

// The strict reader's tree is bounded the same way: a text of more values than its size allows is
// refused before anything of it is read, a small one is read whatever its shape.
TEST(JsonTreeBudget, ATextOfMoreValuesThanItsSizeAllowsIsRefusedBeforeItIsRead) {
  // 600,001 values in 1,200,001 bytes. The refusal is kept as the document's syntax fault but has
  // no index, so parse_value returns the message without a position.
  const Document refused = Document::parse(dense_zeros(600'000));
  ASSERT_TRUE(refused.syntax_fault().has_value());
  EXPECT_EQ(refused.syntax_fault()->message, kTooManyValues);
  EXPECT_FALSE(refused.syntax_fault()->index.has_value());
  EXPECT_EQ(parse_value(dense_zeros(600'000)).error(), kTooManyValues);
  // Keys are not values, and strings are skipped whole.
  std::string members = "{";
  // The brackets and commas inside each string would add five values per member if they were
  // counted; as strings they leave 300,001 values, which is accepted.
  for (int k = 0; k < 300'000; ++k) members += (k == 0 ? "\"" : ",\"") + std::to_string(k) + "\":\"[0,0,0,0]\"";
  members += "}";
  EXPECT_FALSE(Document::parse(members).syntax_fault().has_value());
  // Just as dense as the refused text but a third of its size, so density alone is not a reason to
  // refuse.
  EXPECT_TRUE(parse_value(dense_zeros(200'000)).has_value());
}

}  // namespace
}  // namespace json
