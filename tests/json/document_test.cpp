/*
 * Feeds the JSON reader short texts and checks the value it builds, or the exact wording and
 * position of its refusal. Two entry points are exercised: parse_value gives either a finished
 * value or one error text, while Document::parse gives a tree of Node even for a broken text. The
 * tree keeps things the first route refuses, such as repeated keys and values with a fault of
 * their own, so code that walks it has to look at syntax_fault, and at fault on a node, before
 * relying on a value. Positions are a line counted from 1 and the bytes read so far on that line.
 */
#include "json/document.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/read.h"
#include "json/write.h"

namespace json {
namespace {

struct SyntaxCase {
  const char* name;
  std::string text;
  std::string expected;  // the failure, or "" for a text that reads
};

// Every syntax text of the reader with the position a streaming reader gives it.
TEST(JsonReader, SyntaxFaultsAndPositions) {
  const std::vector<SyntaxCase> cases = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"list without end", "[1", "EOF while parsing a list at line 1 column 2"},
      {"list ends after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"object without end", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"object ends after key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"object ends after colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"object ends after comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"missing comma in list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"bad literal", "trux", "expected ident at line 1 column 4"},
      {"short literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"null cut short", "[nul]", "expected ident at line 1 column 5"},
      {"no value", "]", "expected value at line 1 column 1"},
      {"no value in list", "[,1]", "expected value at line 1 column 2"},
      {"single quotes", "{'a':1}", "key must be a string at line 1 column 2"},
      {"invalid escape", "\"a\\x\"", "invalid escape at line 1 column 4"},
      {"bad hex digit", "\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"hex escape cut short", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus without digit", "[-]", "invalid number at line 1 column 3"},
      {"point without digit", "1.x", "invalid number at line 1 column 3"},
      {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"exponent without digit", "1ex", "invalid number at line 1 column 3"},
      {"exponent at end", "1e", "EOF while parsing a value at line 1 column 2"},
      {"number out of range", "[1e400]", "number out of range at line 1 column 6"},
      {"negative out of range", "-1.8e308", "number out of range at line 1 column 8"},
      {"exponent overflowing", "1e99999999999", "number out of range at line 1 column 12"},
      {"raw tab in string", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"raw line feed in string", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"key must be a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"key after comma", "{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate without pair", "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"leading surrogate at end", "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then other escape", "\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"trailing comma in list", "[1,2,]", "trailing comma at line 1 column 6"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"trailing characters", "[1] x", "trailing characters at line 1 column 5"},
      {"second value", "{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"invalid UTF-8 in a string", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"overlong UTF-8 in a string", "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"invalid UTF-8 outside strings", "\xff", "expected value at line 1 column 1"},
      {"position on a later line", "{\n  \"a\" 1\n}", "expected `:` at line 2 column 7"},
      {"white space around a value", " \t\r\n[1]\n ", ""},
      {"surrogate pair", "\"\\ud83d\\ude00\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = parse_value(c.text);
    if (c.expected.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(value.has_value()) << value.error();
    } else {
      // This has to be an ASSERT: if the text were read after all, the error() below would be
      // called on a result without an error.
      ASSERT_FALSE(value.has_value()) << canonical(*value);
      EXPECT_EQ(value.error(), c.expected);
    }
  }
}

// The bracket at column n opens level n, so the column in a depth error is also the first level
// refused.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The limit names the first level refused, not the last one allowed: by default 127 levels read
// and 128 do not, and with max_depth 4 only three levels read.
TEST(JsonReader, NestingLimit) {
  EXPECT_TRUE(parse_value(nested_arrays(127)).has_value());
  EXPECT_EQ(parse_value(nested_arrays(128)).error(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int k = 0; k < 128; ++k) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  // Each opener is 5 bytes, so 127 of them take 635 bytes and the refused 128th brace is byte 636.
  EXPECT_EQ(parse_value(objects).error(), "recursion limit exceeded at line 1 column 636");
  EXPECT_EQ(parse_value(nested_arrays(4), Limits{.max_depth = 4}).error(),
            "recursion limit exceeded at line 1 column 4");
  EXPECT_TRUE(parse_value(nested_arrays(3), Limits{.max_depth = 4}).has_value());
  // Very deep text neither overflows the stack nor is read.
  EXPECT_EQ(parse_value(nested_arrays(200000)).error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, SizeLimit) {
  EXPECT_TRUE(parse_value("[1,2]", Limits{.max_bytes = 5}).has_value());
  // White space after the value counts towards the size: the same five-byte list with one space
  // added is refused. This error carries no line or column.
  EXPECT_EQ(parse_value("[1,2] ", Limits{.max_bytes = 5}).error(), "the text is larger than 5 bytes");
}

// The kind follows from the spelling and the range. Whole numbers from 0 to 2^64-1 are unsigned
// and negative ones down to -2^63 are signed; whatever lies beyond, or has a point or exponent,
// becomes a double.
TEST(JsonReader, IntegersStayExact) {
  struct Case {
    const char* text;
    Kind kind;
    std::string canonical;
  };
  // Minus zero becomes a double because no integer kind can hold its sign. A number too small for
  // a double, such as 1e-400, reads as zero, whereas one too large is a fault.
  const std::vector<Case> cases = {
      {"0", Kind::unsigned_integer, "0"},
      {"18446744073709551615", Kind::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", Kind::floating, "1.8446744073709552e19"},
      {"-9223372036854775808", Kind::signed_integer, "-9223372036854775808"},
      {"-9223372036854775809", Kind::floating, "-9.223372036854776e18"},
      {"-1", Kind::signed_integer, "-1"},
      {"5.0", Kind::floating, "5.0"},
      {"1e2", Kind::floating, "100.0"},
      {"-0", Kind::floating, "-0.0"},
      {"1e-400", Kind::floating, "0.0"},
      {"0.1", Kind::floating, "0.1"},
      {"123456789012345678901234567890", Kind::floating, "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = Document::parse(c.text);
    ASSERT_FALSE(doc.syntax_fault());
    EXPECT_EQ(doc.root().kind(), c.kind);
    // The kind is checked on the tree and the written text on the value, so both routes have to
    // agree on the number.
    EXPECT_EQ(canonical(*parse_value(c.text)), c.canonical);
  }
  // Both ends of the integer range are compared as integers, because a detour through double would
  // round 2^64-1 up to 2^64.
  EXPECT_EQ(Document::parse("18446744073709551615").root().unsigned_integer(), UINT64_MAX);
  EXPECT_EQ(Document::parse("-9223372036854775808").root().signed_integer(), INT64_MIN);
  // signbit is needed because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(Document::parse("-0").root().floating()));
}

TEST(JsonReader, StringsAreUnescaped) {
  struct Case {
    const char* text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = Document::parse(c.text);
    ASSERT_FALSE(doc.syntax_fault());
    EXPECT_EQ(doc.root().string(), c.value);
  }
}

// Document::parse accepts the repeated "b" without a fault and keeps both members in the order
// written; refusing repeats is left to parse_value.
TEST(JsonReader, TreeKeepsOrderRepeatedKeysAndOffsets) {
  const std::string text = "{\"b\": 1, \"a\": [true, null], \"b\" : \"x\"}";
  const Document doc = Document::parse(text);
  ASSERT_FALSE(doc.syntax_fault());
  const Node root = doc.root();
  EXPECT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (Node member : root.children()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  auto it = root.children().begin();
  const Node first = *it++;
  // Offsets count from 0 and the end is one past the last byte: the value 1 is byte 6, so it runs
  // from 6 to 7. key_end is likewise one past the key's closing quote at byte 3.
  EXPECT_EQ(first.start(), 6u);
  EXPECT_EQ(first.end(), 7u);
  EXPECT_EQ(first.key_end(), 4u);
  const Node list = *it++;
  EXPECT_EQ(list.kind(), Kind::array);
  EXPECT_EQ(text.substr(list.start(), list.end() - list.start()), "[true, null]");
  // Depth counts the node itself, so the root is 1 and a container directly inside it is 2.
  EXPECT_EQ(list.depth(), 2u);
  EXPECT_EQ(root.depth(), 1u);
  EXPECT_EQ((*it).string(), "x");
  EXPECT_EQ(doc.line_column(text.size()), (std::pair<std::size_t, std::size_t>{1, text.size()}));
}

// Values read before the fault stay usable. The containers still open at that point are kept but
// not complete, and the literal that was cut short is present as a broken node.
TEST(JsonReader, PartialTreeBeforeASyntaxFault) {
  const Document doc = Document::parse("[1, 2, {\"a\": tru");
  ASSERT_TRUE(doc.syntax_fault());
  EXPECT_EQ(doc.describe(*doc.syntax_fault()), "EOF while parsing a value at line 1 column 16");
  const Node root = doc.root();
  EXPECT_FALSE(root.complete());
  // The unfinished object counts as the third element.
  EXPECT_EQ(root.size(), 3u);
  auto it = root.children().begin();
  EXPECT_EQ((*it).unsigned_integer(), 1u);
  ++it;
  ++it;
  const Node object = *it;
  EXPECT_FALSE(object.complete());
  EXPECT_TRUE((*object.children().begin()).broken());
}

// Document::parse reads on past these faults and syntax_fault stays empty, so they are found only
// by asking each node. parse_value does fail on such a text, as "[1e400]" in the syntax table
// shows.
TEST(JsonReader, FaultsKeptOnValues) {
  // A syntax-level fault that belongs to one value does not stop the parse.
  const Document doc = Document::parse("[1e400, \"\\udc00\", 2]");
  EXPECT_FALSE(doc.syntax_fault());
  auto it = doc.root().children().begin();
  // fault() is null for a value without one, so it is asserted before the dereference.
  ASSERT_NE((*it).fault(), nullptr);
  EXPECT_EQ(doc.describe(*(*it).fault()), "number out of range at line 1 column 6");
  ++it;
  ASSERT_NE((*it).fault(), nullptr);
  EXPECT_EQ(doc.describe(*(*it).fault()), "lone leading surrogate in hex escape at line 1 column 15");
}

TEST(JsonReader, RepeatedKeysRefusedAtAnyDepth) {
  // The column counts the bytes before the second key's colon: 10 here. In the third text a space
  // stands before that colon and is counted too, giving 19.
  EXPECT_EQ(parse_value(R"({"a":1,"a":2})").error(), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(parse_value(R"({"x":{"a":1,"a":2}})").error(), "duplicate field `a` at line 1 column 15");
  EXPECT_EQ(parse_value(R"([{"k":[{"a" :1,"a" : 2}]}])").error(), "duplicate field `a` at line 1 column 19");
  // Only members of the same object clash; the same key in a parent, child or sibling object is
  // allowed.
  EXPECT_TRUE(parse_value(R"({"a":{"a":1},"b":{"a":2}})").has_value());
}

TEST(JsonReader, ValuesOfTheTree) {
  auto value = parse_ordered_value(R"({"z": 1, "a": [1.5, -2, "s", false, null]})");
  ASSERT_TRUE(value.has_value()) << value.error();
  // The ordered value keeps "z" first as written, where a plain nlohmann::json would sort "a"
  // ahead of it.
  EXPECT_EQ(value->begin().key(), "z");
  EXPECT_TRUE((*value)["a"][0].is_number_float());
  // is_number_integer is also true for unsigned numbers, so the check on "z" below is the stricter
  // one.
  EXPECT_TRUE((*value)["a"][1].is_number_integer());
  EXPECT_TRUE((*value)["z"].is_number_unsigned());

  const Document doc = Document::parse(R"({"b": [1, "x"], "a": null})");
  // to_value gives a plain nlohmann::json, whose objects are sorted by key, so the different
  // member order in the two texts does not matter.
  EXPECT_EQ(to_value(doc.root()), nlohmann::json::parse(R"({"a": null, "b": [1, "x"]})"));
}

}  // namespace
}  // namespace json
