/*
 * Compares the text from number_text, canonical, pretty and compact with written-out strings, byte
 * for byte. Values go in either as ordered_json, which keeps insertion order, or as
 * nlohmann::json, which sorts its keys, so that sorting done by the writer can be told from
 * sorting done by the container. One test also goes through parse_value and back.
 */
#include "json/write.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/read.h"

namespace json {
namespace {

TEST(JsonNumberText, RyuForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation still holds at 1e15 and 0.00001; the rows at 1e16 and 1e-7 use an exponent. The
  // digits are the fewest that read back as the same double: near 1.2e15 doubles lie 0.25 apart,
  // so 1234567890123456.7 is stored ending in .75 and written ending in .8.
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {2.5e300, "2.5e300"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-7, "1e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1500.0, "1500.0"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {1234567890123456.7, "1234567890123456.8"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.3, "0.3"},
      {2.0 / 3.0, "0.6666666666666666"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.value), c.text);
  }
  EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(number_text(std::nan("")), "NaN");
}

TEST(JsonCanonical, KeysInByteOrderAtEveryDepth) {
  nlohmann::ordered_json value;
  // Inserted as z, a, e-acute, B; by byte value B (0x42) precedes a (0x61) and z (0x7a).
  value["z"] = 1;
  value["a"]["y"] = true;
  value["a"]["b"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"k2", nullptr}, {"k1", 2}}});
  value["\xc3\xa9"] = "e-acute";  // UTF-8 bytes sort after ASCII
  value["B"] = "upper";
  EXPECT_EQ(canonical(value),
            R"({"B":"upper","a":{"b":[{"k1":2,"k2":null}],"y":true},"z":1,")"
            "\xc3\xa9"
            R"(":"e-acute"})");
  // nlohmann::json has already sorted its keys, so equal text shows that the input order does not
  // matter.
  EXPECT_EQ(canonical(nlohmann::json(value)), canonical(value));
}

TEST(JsonCanonical, Strings) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The explicit length 3 keeps the leading NUL, which would otherwise end the literal at once. In
  // these rows the quote, the backslash and characters below 0x20 are escaped; slash, 0x7f and
  // multi-byte UTF-8 pass unchanged.
  const std::vector<Case> cases = {
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(canonical(nlohmann::json(c.text)), c.written);
  }
}

TEST(JsonCanonical, Numbers) {
  // Infinity and NaN become null here, while number_text spells them out. The smallest int64 is
  // built by subtraction because its digits alone overflow the signed type.
  const nlohmann::json value = {
      1.0,   0.1,    1e16,  1.5e-7, 2.5e300, 0.00001, -0.0, 1500.0, 1e-7,
      std::numeric_limits<double>::infinity(), std::nan(""),
      std::uint64_t{18446744073709551615u}, std::int64_t{-9223372036854775807 - 1}, 0, -5, 42u};
  EXPECT_EQ(canonical(value),
            "[1.0,0.1,1e16,1.5e-7,2.5e300,0.00001,-0.0,1500.0,1e-7,null,null,"
            "18446744073709551615,-9223372036854775808,0,-5,42]");
}

TEST(JsonCanonical, ReadingBackGivesTheSameText) {
  const std::string text =
      R"({"a":[1.0,-0.0,1e16,18446744073709551615,-9223372036854775808,0.1,"\u001f\"é"],"b":{"c":null,"d":false}})";
  auto value = parse_value(text);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(canonical(*value), text);
}

TEST(JsonPretty, LayoutAndOrder) {
  nlohmann::ordered_json value;
  value["server"] = nullptr;
  value["extra_ports"] = nlohmann::ordered_json::array({"COM3", "COM4"});
  value["devices"] = nlohmann::ordered_json::object();
  value["weighbridge"]["cameras"] = nlohmann::ordered_json::array();
  value["weighbridge"]["spots"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"w", 640}, {"r", 0.5}}});
  EXPECT_EQ(pretty(value, 2),
            "{\n"
            "  \"server\": null,\n"
            "  \"extra_ports\": [\n"
            "    \"COM3\",\n"
            "    \"COM4\"\n"
            "  ],\n"
            "  \"devices\": {},\n"
            "  \"weighbridge\": {\n"
            "    \"cameras\": [],\n"
            "    \"spots\": [\n"
            "      {\n"
            "        \"w\": 640,\n"
            "        \"r\": 0.5\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  // "a" comes first because nlohmann::json sorts, not because pretty does; the ordered value above
  // kept its insertion order.
  EXPECT_EQ(pretty(nlohmann::json{{"b", 1e16}, {"a", "\t"}}, 4), "{\n    \"a\": \"\\t\",\n    \"b\": 1e16\n}");
  EXPECT_EQ(pretty(nlohmann::json::array()), "[]");
  EXPECT_EQ(pretty(nlohmann::json("x")), "\"x\"");
}

TEST(JsonCompact, KeepsMemberOrder) {
  nlohmann::ordered_json value;
  value["format"] = "f";
  value["kind"] = "k";
  value["payload"] = nlohmann::ordered_json{{"z", 1}, {"a", 2}};
  // "z" stays before "a", where canonical would swap them.
  EXPECT_EQ(compact(value), R"({"format":"f","kind":"k","payload":{"z":1,"a":2}})");
}

}  // namespace
}  // namespace json
