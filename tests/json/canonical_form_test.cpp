// The canonical-form check against what it stands for: true exactly for texts that reading with
// nlohmann and writing with json::canonical give back unchanged (but for the documented escaped
// keys and deep nesting), on a table of near misses and on many generated values.
#include "json/canonical_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/write.h"

namespace json {
namespace {

// What the check must agree with: the text read and written again, or none when it does not read.
std::optional<std::string> rewritten(const std::string& text) {
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return canonical(value);
}

TEST(CanonicalForm, TellsCanonicalTextsFromNearMisses) {
  struct Case {
    const char* name;
    std::string text;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {"null", "null", true},
      {"literals", "[true,false,null]", true},
      {"empty containers", R"({"a":[],"b":{}})", true},
      {"sorted keys", R"({"a":1,"b":{"c":2,"d":[3,4]}})", true},
      {"keys in byte order, upper case first", R"({"B":1,"a":2})", true},
      {"keys out of order", R"({"b":1,"a":2})", false},
      {"repeated key", R"({"a":1,"a":2})", false},
      {"prefix before longer key", R"({"a":1,"ab":2})", true},
      {"space after colon", R"({"a": 1})", false},
      {"leading space", " 1", false},
      {"trailing newline", "1\n", false},
      {"escaped key", R"({"a\"b":1})", false},
      {"integer", "123", true},
      {"negative integer", "-123", true},
      {"minus zero", "-0", false},
      {"leading zero", "012", false},
      {"largest unsigned", "18446744073709551615", true},
      {"past the largest unsigned", "18446744073709551616", false},
      {"smallest signed", "-9223372036854775808", true},
      {"below the smallest signed", "-9223372036854775809", false},
      {"whole double", "1500.0", true},
      {"double without fraction digits", "1500.", false},
      {"double with trailing zero", "1.50", false},
      {"short double", "0.1", true},
      {"minus zero double", "-0.0", true},
      {"exponent form", "1e16", true},
      {"exponent that should be plain", "1e2", false},
      {"upper case exponent", "1E16", false},
      {"plus in exponent", "1e+16", false},
      {"small exponent", "1.5e-7", true},
      {"out of range", "1e400", false},
      {"canonical escapes", R"("\"\\\b\t\n\f\r\u0001\u001f")", true},
      {"escaped solidus", R"("\/")", false},
      {"upper case hex escape", R"("\u001F")", false},
      {"escape for a printable character", R"("\u0041")", false},
      {"u escape for a tab", R"("\u0009")", false},
      {"raw tab", "\"\t\"", false},
      {"raw delete and non-ASCII", "\"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"overlong encoding", "\"\xc0\xaf\"", false},
      {"surrogate", "\"\xed\xa0\x80\"", false},
      {"above U+10FFFF", "\"\xf4\x90\x80\x80\"", false},
      {"cut sequence", "\"\xe2\x82\"", false},
      {"unterminated string", "\"abc", false},
      {"not JSON", "{abc}", false},
      {"two values", "1 2", false},
      {"trailing comma", "[1,]", false},
      {"empty text", "", false},
      {"nesting at the limit", std::string(kMaxCanonicalDepth, '[') + std::string(kMaxCanonicalDepth, ']'), true},
      {"nesting past the limit", std::string(kMaxCanonicalDepth + 1, '[') + std::string(kMaxCanonicalDepth + 1, ']'),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_canonical_text(c.text), c.canonical);
    // True never promises more than the slow way gives.
    if (is_canonical_text(c.text)) {
      EXPECT_EQ(rewritten(c.text), c.text);
    }
  }
}

// Values of every kind, nested, with texts that need escapes and numbers of every shape.
nlohmann::json random_value(std::mt19937_64& random, int depth) {
  const int kind = static_cast<int>(random() % (depth > 3 ? 6 : 8));
  auto random_text = [&] {
    static const std::vector<std::string> pieces = {"a", "Z", "\"", "\\", "/", "\t", "\x01", "\x1f", "\x7f",
                                                    "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "0"};
    std::string text;
    for (std::uint64_t n = random() % 5; n > 0; --n) text += pieces[random() % pieces.size()];
    return text;
  };
  switch (kind) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    case 2: return static_cast<std::int64_t>(random());
    case 3: return random();
    case 4: {
      double d = 0;
      const std::uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
      return random() % 2 == 0 ? d : static_cast<double>(static_cast<std::int32_t>(random())) / 1000.0;
    }
    case 5: return random_text();
    case 6: {
      nlohmann::json array = nlohmann::json::array();
      for (std::uint64_t n = random() % 4; n > 0; --n) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      nlohmann::json object = nlohmann::json::object();
      for (std::uint64_t n = random() % 4; n > 0; --n) {
        std::string key = random_text();
        if (key.find_first_of("\"\\\t\x01\x1f") != std::string::npos) key = "k" + std::to_string(n);
        object[key] = random_value(random, depth + 1);
      }
      return object;
    }
  }
}

TEST(CanonicalForm, AgreesWithReadingAndWritingOnGeneratedValues) {
  std::mt19937_64 random(28);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = canonical(random_value(random, 0));
    SCOPED_TRACE(text);
    // What the writer writes is canonical (its numbers that are not finite are null).
    EXPECT_TRUE(is_canonical_text(text));
    EXPECT_EQ(rewritten(text), text);
    // Spoiled copies: a byte dropped or changed is never taken for canonical unless it still is.
    for (std::size_t at = 0; at < text.size(); at += 1 + text.size() / 4) {
      std::string dropped = text;
      dropped.erase(at, 1);
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      for (const std::string& spoiled : {dropped, changed}) {
        if (is_canonical_text(spoiled)) {
          EXPECT_EQ(rewritten(spoiled), spoiled);
        }
      }
    }
  }
}

}  // namespace
}  // namespace json
