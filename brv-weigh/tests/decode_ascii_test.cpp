// The fields of ASCII frames: layouts, locations, texts, status tokens and bits, weights.
#include <gtest/gtest.h>

#include <string>

#include "brv_weigh/protocol/fields.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using reading::ReadingStatus;
using reading::WeightMode;
using testing::bytes_of;
using testing::decimal;
using testing::pipeline_with;
using testing::profile_with;

// Takes the decoder section as JSON and goes through validate(), which the regex layouts need for
// compiling. When validation fails, the test is marked as failed and an empty decoder comes back,
// so that there is still something to return.
Decoder decoder_of(const std::string& section) {
  auto decoder = profile_with({{"decoder", section}}).decoder.validate();
  EXPECT_TRUE(decoder.has_value()) << decoder.error().text();
  return decoder ? *decoder : Decoder::TEST_uncompiled({});
}

// The decoded fields, or the failure's text.
std::expected<DecodedFields, std::string> fields_of(const Decoder& decoder, std::string_view frame) {
  // Only the text of a failure is kept, so the tests below compare messages and not kinds of
  // error.
  auto fields = decode_fields(decoder, bytes_of(frame));
  if (!fields) return std::unexpected(fields.error().text());
  return *fields;
}

// When decoding succeeds against expectation, the empty string returned also fails the caller's
// comparison with its message.
std::string failure_of(const Decoder& decoder, std::string_view frame) {
  auto fields = fields_of(decoder, frame);
  EXPECT_FALSE(fields.has_value()) << frame;
  return fields ? std::string() : fields.error();
}

// An open fragment of JSON: it ends after a comma, so each user appends at least one member and
// the closing brace.
const std::string kTokens = R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"}, )";

TEST(AsciiFields, TokenSeparators) {
  const struct {
    std::string name;
    std::string separator;
    std::string frame;
    std::vector<std::string> tokens;
  } cases[] = {
      {"white space runs", R"("whitespace")", " \ta  b\r\n", {"a", "b"}},
      {"text keeps empty tokens", R"({"text": ","})", "a,,b,", {"a", "", "b", ""}},
      {"text of two characters", R"({"text": "::"})", "a:::b", {"a", ":b"}},
      {"text on an empty frame", R"({"text": ","})", "", {""}},
      {"any_of drops empty tokens", R"({"any_of": ",;"})", "a,,b,", {"a", "b"}},
      {"any_of of non-ASCII characters", R"({"any_of": "é|"})", "aéb||c", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value field reads the last token the case expects; one token more is missing.
    const std::size_t last = c.tokens.size() - 1;
    // Asks for two things at once: the optional value points one past the end and must be skipped,
    // which proves there are no extra tokens, and the unit reads the last token, which proves its
    // content.
    const Decoder decoder = decoder_of(R"({"format": "ascii", "layout": {"kind": "tokens", "separator": )" +
                                       c.separator + R"(}, "number": {"allow_inner_spaces": false},
        "fields": [{"role": "value", "at": {"token": )" + std::to_string(c.tokens.size()) +
                                       R"(}, "optional": true}, {"role": "unit", "at": {"token": )" +
                                       std::to_string(last) + R"(}}]})");
    auto fields = fields_of(decoder, c.frame);
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_FALSE(fields->value.has_value());
    // An empty token gives no unit at all, so an absent unit stands for the empty text here.
    EXPECT_EQ(fields->unit_text.value_or(""), c.tokens[last]);
    // The same missing token without `optional` must fail, and the message gives the number of
    // tokens found.
    const Decoder strict = decoder_of(R"({"format": "ascii", "layout": {"kind": "tokens", "separator": )" + c.separator +
                                      R"(}, "fields": [{"role": "value", "at": {"token": )" +
                                      std::to_string(c.tokens.size()) + R"(}}]})");
    EXPECT_EQ(failure_of(strict, c.frame),
              "frame does not match the layout: field `value` is token " + std::to_string(c.tokens.size()) +
                  " but the frame has " + std::to_string(c.tokens.size()) + " tokens");
  }
}

TEST(AsciiFields, LocationsAndTexts) {
  const Decoder fixed = decoder_of(R"({"format": "ascii", "layout": {"kind": "fixed"},
      "fields": [{"role": "value", "at": {"bytes": {"start": 1, "len": 7}}}]})");
  // The range is printed with an exclusive end: start 1 and length 7 give 1..8.
  EXPECT_EQ(failure_of(fixed, "12345"), "field `value` needs bytes 1..8 but the frame has 5");
  // Only the field that does not fit is skipped; `gross` still reads the first two bytes of the
  // same frame.
  const Decoder optional = decoder_of(R"({"format": "ascii", "layout": {"kind": "fixed"},
      "fields": [{"role": "value", "at": {"bytes": {"start": 1, "len": 7}}, "optional": true},
                 {"role": "gross", "at": {"bytes": {"start": 0, "len": 2}}}]})");
  auto skipped = fields_of(optional, "12345");
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_FALSE(skipped->value.has_value());
  EXPECT_TRUE(skipped->gross->identical(decimal("12")));

  // A fixed layout reads bytes that are no text; tokens and patterns need text.
  EXPECT_EQ(fields_of(fixed, "\xFF" "1234567")->value->to_string(), "1234567");
  EXPECT_EQ(failure_of(decoder_of(kTokens + R"("fields": [{"role": "value", "at": {"token": 0}}]})"), "\xFF\x31"),
            "frame is not valid text");

  // Compared with identical(), so the scale read from the text is checked as well. `W:-3kg` shows
  // that the sign is read after the prefix is gone.
  const Decoder stripped = decoder_of(kTokens + R"("fields": [{"role": "value", "at": {"token": 0},
      "strip_prefix": "W:", "strip_suffix": "kg"}]})");
  EXPECT_TRUE(fields_of(stripped, "W:12.5kg")->value->identical(decimal("12.5")));
  EXPECT_TRUE(fields_of(stripped, "W:-3kg")->value->identical(decimal("-3")));
  EXPECT_EQ(failure_of(stripped, "12.5kg"), "frame does not match the layout: field `value` does not start with `W:`");
  EXPECT_EQ(failure_of(stripped, "W:12.5lb"), "frame does not match the layout: field `value` does not end with `kg`");
  // Both frames are exactly 10 bytes long. A shorter one would fall outside the range, and the
  // optional field would be skipped before its prefix is looked at. In ` W  12.5  ` the outer
  // spaces go first, then `W`, then the spaces before the number.
  const Decoder stripped_fixed = decoder_of(R"({"format": "ascii", "layout": {"kind": "fixed"},
      "fields": [{"role": "value", "at": {"bytes": {"start": 0, "len": 10}}, "strip_prefix": "W", "optional": true}]})");
  // Inner white space is trimmed after the prefix goes; a missing prefix fails also when optional.
  EXPECT_TRUE(fields_of(stripped_fixed, " W  12.5  ")->value->identical(decimal("12.5")));
  EXPECT_EQ(failure_of(stripped_fixed, "  12.5    "), "frame does not match the layout: field `value` does not start with `W`");
}

TEST(AsciiFields, RegexLayout) {
  // The raw string keeps both backslashes for JSON, which turns `\\s` into the `\s` that the regex
  // sees.
  const Decoder regex = decoder_of(R"({"format": "ascii",
      "layout": {"kind": "regex", "pattern": "^(?P<sign>[-+])?(?P<weight>[0-9.]+)\\s*(?P<unit>[a-z]+)?$"},
      "fields": [{"role": "value", "at": {"group": "weight"}},
                 {"role": "unit", "at": {"group": "unit"}, "optional": true}]})");
  auto read = fields_of(regex, "12.5 kg");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->value->identical(decimal("12.5")));
  EXPECT_EQ(read->unit_text, "kg");
  // A group that took no part: the optional unit is skipped.
  read = fields_of(regex, "12.5");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->unit_text.has_value());
  EXPECT_EQ(failure_of(regex, "kg 12.5"), "frame does not match the layout: the frame does not match the regex layout");

  const Decoder strict = decoder_of(R"({"format": "ascii", "layout": {"kind": "regex", "pattern": "(?P<w>[0-9]+)(?P<u>kg)?"},
      "fields": [{"role": "value", "at": {"group": "w"}}, {"role": "unit", "at": {"group": "u"}}]})");
  // The pattern finds 17, but ` lb` leaves the group `u` out of the match. That is an error here
  // because the unit is not optional.
  EXPECT_EQ(failure_of(strict, "x 17 lb"), "frame does not match the layout: group `u` of field `unit` did not match");
  // The leftmost match is used; the pattern's anchors alone decide whether it covers the frame.
  EXPECT_EQ(fields_of(strict, "a12kg 34kg")->value->to_string(), "12");

  // Skips validate(), so the pattern is not compiled, and decoding must report that instead of
  // using a missing regex. The raw string needs its own delimiter because the pattern contains a
  // parenthesis followed by a quote, which would end a plain one.
  const Decoder uncompiled = Decoder::TEST_uncompiled(profile_with({{"decoder", R"j({"format": "ascii",
      "layout": {"kind": "regex", "pattern": "(?P<w>.*)"}, "fields": [{"role": "value", "at": {"group": "w"}}]})j"}})
                                                          .decoder);
  EXPECT_EQ(failure_of(uncompiled, "1"), "invalid decoder configuration: the regex layout is not compiled");
}

TEST(AsciiFields, ErrorPattern) {
  // The pattern is tried before the fields: the frame `E` is shorter than the four bytes of the
  // value and still decodes. It runs on bytes, so `\xff` in it matches a byte that is no text.
  // Frames that do not match go on to the fields.
  const Decoder decoder = decoder_of(R"({"format": "ascii", "layout": {"kind": "fixed"},
      "fields": [{"role": "value", "at": {"bytes": {"start": 0, "len": 4}}}],
      "error_pattern": "^\\xff?E(?P<code>[0-9A-Z\\xfe ]*)?$"})");
  const struct {
    std::string name;
    std::string frame;
    std::optional<std::string> error;  // the code; none: the pattern does not match
  } cases[] = {
      {"code", "E 12 ", "12"},
      {"empty code", "E", ""},
      {"byte that is no text before the code", "\xFF" "E7", "7"},
      {"no match", "1234", std::nullopt},
  };
  // The code is trimmed: for `E 12 ` the group holds ` 12 ` and the result is `12`. An empty code
  // is still an error and differs from no error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = fields_of(decoder, c.frame);
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_EQ(fields->error, c.error);
    if (c.error) {
      // A matched error frame carries nothing but the code; no weight, unit or status is read
      // beside it.
      EXPECT_EQ(*fields, (DecodedFields{.error = c.error}));
    }
  }
  // The group accepts the byte FE, so the pattern matches, but the code taken from it has to be
  // text.
  EXPECT_EQ(failure_of(decoder, "E1\xFE"), "frame is not valid text");
  // Without a group named code, the whole match is the code.
  const Decoder whole = decoder_of(R"({"format": "ascii", "layout": {"kind": "fixed"},
      "fields": [{"role": "value", "at": {"bytes": {"start": 0, "len": 4}}}], "error_pattern": "ERR[0-9]"})");
  // Without anchors the match may lie inside the frame; the `x` on either side does not get into
  // the code.
  EXPECT_EQ(fields_of(whole, "xERR7x")->error, "ERR7");
}

// One table serves both the status and the mode fields. It has no comma at either end, so the user
// adds one before the next member.
const std::string kStatusTokens = R"("status_tokens": [
    {"match": "ST", "stable": true}, {"match": "US", "stable": false},
    {"match": "OL", "overload": true}, {"match": "UL", "underload": true},
    {"match": "GS", "mode": "gross"}, {"match": "NT", "mode": "net"},
    {"match": "ER", "error": "E1"}, {"match": "ER2", "error": "E2"}])";

TEST(AsciiFields, StatusTokens) {
  // `extra` goes between two members, so it is either empty or starts with its own comma.
  const auto decoder_with = [](const std::string& extra) {
    return decoder_of(kTokens + kStatusTokens + extra + R"(, "fields": [
        {"role": "status", "at": {"token": 0}}, {"role": "mode", "at": {"token": 1}, "optional": true},
        {"role": "value", "at": {"token": 2}, "optional": true}]})");
  };
  const Decoder strict = decoder_with("");
  const Decoder folding = decoder_with(R"(, "status_ignore_case": true)");
  const Decoder lenient = decoder_with(R"(, "allow_unknown_status": true)");

  auto read = fields_of(strict, "ST NT 12");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->stable, true);
  EXPECT_EQ(read->mode, WeightMode::Net);
  EXPECT_EQ(failure_of(strict, "st NT 12"), "frame does not match the layout: unknown status token `st`");
  // The message shows a dot for each byte of the two-byte character, so the token stays printable.
  EXPECT_EQ(failure_of(strict, "ST n\xC3\xA9 12"), "frame does not match the layout: unknown mode token `n..`");
  EXPECT_EQ(fields_of(folding, "st nt 12")->mode, WeightMode::Net);
  // Unknown tokens are accepted in both fields, status and mode, and the rest of the frame is
  // still read.
  EXPECT_TRUE(fields_of(lenient, "XX YY 12").has_value());
  // `US` stands in the mode field here. Its meaning counts all the same, because meanings are
  // gathered over both fields before they are compared; the next line does the same with `GS` in
  // the status field.
  EXPECT_EQ(failure_of(strict, "ST US 1"), "frame does not match the layout: the frame carries contradictory stability indications");
  EXPECT_EQ(failure_of(strict, "GS NT 1"), "frame does not match the layout: the frame carries contradictory weight mode indications");
  // Different errors are joined in the order of the frame, and a repeated one is kept once.
  // Neither frame has a third token, which the optional value allows.
  EXPECT_EQ(fields_of(strict, "ER ER2")->error, "E1; E2");
  EXPECT_EQ(fields_of(strict, "ER ER")->error, "E1");

  // Status and mode fields are read before the weights, whatever their order in the list.
  const Decoder weight_first = decoder_of(kTokens + kStatusTokens + R"(, "fields": [
      {"role": "value", "at": {"token": 1}}, {"role": "status", "at": {"token": 0}}]})");
  // Under underload, a text that is no number leaves the value empty instead of failing the frame.
  // This works only because the status is known by the time the value is read.
  read = fields_of(weight_first, "UL abc");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->underload);
  EXPECT_FALSE(read->value.has_value());
  // With a plain stable status the same text is an error.
  EXPECT_EQ(failure_of(weight_first, "ST abc"), "field `value` is not a valid number: unexpected character `a`");
  // The flag does not discard a number that can be read.
  read = fields_of(weight_first, "OL 12.0");
  EXPECT_TRUE(read->overload);
  EXPECT_TRUE(read->value->identical(decimal("12.0")));
  // Overload excuses no overflow: the text is a proper number, but 2^96 is one past the largest
  // mantissa.
  EXPECT_EQ(failure_of(weight_first, "OL 79228162514264337593543950336"), "field `value` overflows");
}

TEST(AsciiFields, StatusBits) {
  // Each rule masks the status byte. Without `equals`, the bit decides between set_means and
  // clear_means; with it, the masked value must equal 1. The second rule has no clear_means, so a
  // miss leaves `zero` untold and not false.
  const std::string bits = R"("status_bits": [{"mask": 16, "set_means": {"stable": true}, "clear_means": {"stable": false}},
      {"mask": 3, "equals": 1, "set_means": {"zero": true}}])";
  // Bits and tokens read the same field, so one character can give both. Unknown tokens pass here
  // without allow_unknown_status, since the bits already give the byte a meaning.
  const Decoder tokens = decoder_of(kTokens + bits + R"(, "status_tokens": [{"match": "Q", "overload": true}], "fields": [
      {"role": "status", "at": {"token": 0}}, {"role": "value", "at": {"token": 1}}]})");
  // The masks apply to a single byte, so a status of two characters is refused.
  EXPECT_EQ(failure_of(tokens, "PP 12"), "frame does not match the layout: the status field must be 1 byte for status_bits, got 2");
  auto read = fields_of(tokens, "Q 12");  // 0x51: stable, low bits 01: zero; and the token Q
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->stable, true);
  EXPECT_EQ(read->zero, true);
  EXPECT_TRUE(read->overload);
  read = fields_of(tokens, "C 12");  // 0x43: moving, low bits 11: no zero told; unknown token accepted
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->stable, false);
  EXPECT_FALSE(read->zero.has_value());
  EXPECT_FALSE(read->overload);
}

TEST(AsciiFields, UnitField) {
  const Decoder decoder = decoder_of(kTokens + R"("fields": [{"role": "value", "at": {"token": 0}},
      {"role": "unit", "at": {"token": 1}}]})");
  EXPECT_EQ(fields_of(decoder, "12 kg")->unit_text, "kg");
  const Decoder fixed = decoder_of(R"({"format": "ascii", "layout": {"kind": "fixed"}, "fields": [
      {"role": "value", "at": {"bytes": {"start": 0, "len": 2}}}, {"role": "unit", "at": {"bytes": {"start": 2, "len": 3}}}]})");
  // A field of spaces is empty after trimming and counts as no unit, even though the field is not
  // optional.
  EXPECT_FALSE(fields_of(fixed, "12   ")->unit_text.has_value());
  // A fixed layout reads bytes, but the unit itself has to be text.
  EXPECT_EQ(failure_of(fixed, "12k\xFFg"), "frame is not valid text");
}

TEST(AsciiFields, LocationOfAnotherLayoutIsAConfigurationFault) {
  // Built without validate(), so the byte range meets a token layout only while decoding. The
  // field is optional, yet the fault is reported: `optional` excuses missing data, not a wrong
  // configuration.
  const Decoder decoder = Decoder::TEST_uncompiled(profile_with({{"decoder", kTokens + R"("fields": [
      {"role": "value", "at": {"bytes": {"start": 0, "len": 1}}, "optional": true}]})"}}).decoder);
  EXPECT_EQ(failure_of(decoder, "1"), "invalid decoder configuration: field `value`: its location does not fit the layout");
}

TEST(AsciiFields, ThroughThePipeline) {
  // The frames carry no unit, so the default unit kg applies to the weight.
  const auto pipeline = pipeline_with(kTokens + kStatusTokens + R"(, "fields": [
      {"role": "status", "at": {"token": 0}}, {"role": "value", "at": {"token": 1}}]})",
                                      {{"units", R"({"default_unit": "kg"})"}});
  auto reading = pipeline->decode(bytes_of("OL 12.0"), "d", {});
  ASSERT_TRUE(reading.has_value()) << reading.error().text();
  EXPECT_EQ(reading->status, ReadingStatus::overload());
  EXPECT_TRUE(reading->value->identical(decimal("12.0")));
  // The value keeps the scale of the frame, 12.0, while the normalized weight drops the trailing
  // zero; identical() would tell 12.0 from 12.
  EXPECT_TRUE(reading->normalized_kg->identical(decimal("12")));
  // Underload comes through as a status with no value, so a reading can be a success without a
  // weight.
  reading = pipeline->decode(bytes_of("UL abc"), "d", {});
  ASSERT_TRUE(reading.has_value()) << reading.error().text();
  EXPECT_EQ(reading->status, ReadingStatus::underload());
  EXPECT_FALSE(reading->value.has_value());
  // The dashes are no number, but the error token makes the frame a device error. The reading
  // reports the configured `E1`, not the token `ER`.
  reading = pipeline->decode(bytes_of("ER ---"), "d", {});
  ASSERT_TRUE(reading.has_value()) << reading.error().text();
  EXPECT_EQ(reading->status, ReadingStatus::device_error("E1"));
}

}  // namespace
}  // namespace brv_weigh::protocol
