// The `framing` section: read whole first (a repeated key keeps its last value), common keys
// taken out before the method, and its own texts for the common keys and for "raw". Its faults
// are found after the section was read, so they stand just after it.
#include <gtest/gtest.h>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using framing::FramingConfig;
using framing::FramingMethod;
using testing::check_cases;
using testing::read_with;

// Reads one `framing` section and returns the config it gives. A refused section is recorded as a
// failure here, with the reader's own error text, so the callers compare only the result.
FramingConfig framing_of(std::string_view section) {
  auto read = read_with("framing", section);
  // The error is streamed only when the check fails, which is also the only case in which `read`
  // holds an error.
  EXPECT_TRUE(read.has_value()) << read.error();
  // EXPECT_TRUE does not stop the test, so a refused section falls back to a default config. The
  // caller's comparison and the remaining cases then still run, without touching a value that is
  // not there.
  return read ? read->framing : FramingConfig{};
}

// Sections that must be accepted. An expected config names only the members its section sets, and
// the rest come from the defaults of FramingConfig itself. The numbers behind the two length
// defaults are therefore not pinned here but in the written texts of the FramingMethods test in
// profile_json_test.cpp.
TEST(ProfileFraming, ReadsWithDefaults) {
  const struct {
    const char* name;
    std::string section;
    // Holds what was read, not what is sensible: a `gap_ms` or `max_frame_len` of 0 is stored as
    // 0. A null `start` gives no start bytes, and a null `frame_timeout_ms` equals leaving the key
    // out.
    FramingConfig expected;
  } cases[] = {
      {"simulator", R"({"method": "delimiter", "delimiter": "\\r\\n", "max_frame_len": 32})",
       {.method = FramingMethod::Delimiter{{0x0D, 0x0A}, false}, .max_frame_len = 32}},
      {"delimiter alone", R"({"method": "delimiter", "delimiter": "\u0003"})",
       {.method = FramingMethod::Delimiter{{0x03}, false}}},
      {"kept delimiter as hex", R"({"delimiter": {"hex": "0D-0A"}, "keep_delimiter": true, "method": "delimiter"})",
       {.method = FramingMethod::Delimiter{{0x0D, 0x0A}, true}}},
      {"raw alone", R"({"method": "raw"})", {.method = FramingMethod::Raw{}}},
      {"raw with common keys", R"({"method": "raw", "max_frame_len": 64, "frame_timeout_ms": 0})",
       {.method = FramingMethod::Raw{}, .max_frame_len = 64, .frame_timeout_ms = 0}},
      {"stx_etx alone", R"({"method": "stx_etx"})", {.method = FramingMethod::StxEtx{2, 3, 0}}},
      {"stx_etx with trailer", R"({"method": "stx_etx", "stx": 1, "etx": 4, "trailer_len": 2})",
       {.method = FramingMethod::StxEtx{1, 4, 2}}},
      {"fixed length with null start", R"({"method": "fixed_length", "length": 8, "start": null})",
       {.method = FramingMethod::FixedLength{8, std::nullopt}}},
      {"fixed length with start", R"({"method": "fixed_length", "length": 8, "start": "\\x02"})",
       {.method = FramingMethod::FixedLength{8, bytes::Bytes{0x02}}}},
      {"length prefixed",
       R"({"method": "length_prefixed", "length_offset": 1, "length_size": 2, "big_endian": true, "length_adjust": -3})",
       {.method = FramingMethod::LengthPrefixed{std::nullopt, 1, 2, true, -3}}},
      {"start and end", R"({"method": "start_end", "start": "<", "end": ">"})",
       {.method = FramingMethod::StartEnd{{'<'}, {'>'}}}},
      {"silence gap", R"({"method": "silence_gap", "gap_ms": 20, "max_buffer_len": 100})",
       {.method = FramingMethod::SilenceGap{20}, .max_buffer_len = 100}},
      {"null timeout", R"({"method": "raw", "frame_timeout_ms": null})", {.method = FramingMethod::Raw{}}},
      {"repeated common key keeps the later", R"({"method": "raw", "max_frame_len": 1, "max_frame_len": 64})",
       {.method = FramingMethod::Raw{}, .max_frame_len = 64}},
      {"repeated delimiter keeps the later", R"({"method": "delimiter", "delimiter": "a", "delimiter": "b"})",
       {.method = FramingMethod::Delimiter{{'b'}, false}}},
      {"repeated method keeps the later", R"({"method": "delimiter", "method": "raw"})", {.method = FramingMethod::Raw{}}},
      {"a replaced value is not read", R"({"method": "delimiter", "delimiter": "\\q", "delimiter": {"hex": "0a"}})",
       {.method = FramingMethod::Delimiter{{0x0A}, false}}},
      {"limits are checked later", R"({"method": "silence_gap", "gap_ms": 0, "max_frame_len": 0})",
       {.method = FramingMethod::SilenceGap{0}, .max_frame_len = 0}},
  };
  for (const auto& c : cases) {
    // The failure inside framing_of knows only the section, so the trace adds which case was
    // running.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(framing_of(c.section), c.expected);
  }
}

// Sections that must be refused, with the exact message. The bar is not JSON but marks where the
// fault must be reported. It stands after the closing brace for faults found once the section is
// complete, before the bracket for an array, and inside the section for a number out of range or a
// syntax fault. Those last two win over an earlier wrong value: `"delimiter": 5` goes unreported
// when `1e999` follows it.
TEST(ProfileFraming, Refusals) {
  // The unknown variant message lists the method names in this order, so a new or moved method
  // changes this text too.
  const std::string methods =
      "one of `delimiter`, `stx_etx`, `fixed_length`, `length_prefixed`, `start_end`, `silence_gap`, `raw`";
  // Faults in common keys carry the key's name in front, as in `max_frame_len`, while faults in a
  // method's own keys do not, as with `stx` 256. `raw` gathers all foreign keys, sorted and
  // without the common ones: `gap_ms`, `max_frame_len`, `delimiter` gives "delimiter, gap_ms".
  // Other methods name an unknown key along with the keys they accept. A repeated key is tolerated
  // in the section itself but not inside `{"hex": ...}`, where the second `hex` is refused.
  check_cases(
      "framing",
      {
          {"null", "null|", "invalid type: null, expected struct FramingConfig"},
          {"array", R"(|["raw"])", "invalid type: sequence, expected struct FramingConfig"},
          {"raw with another method's key", R"({"method": "raw", "gap_ms": 5}|)",
           "unknown field(s) for method `raw`: gap_ms"},
          {"raw lists the keys in byte order", R"({"start": "<", "method": "raw", "end": ">"}|)",
           "unknown field(s) for method `raw`: end, start"},
          {"raw with a common key and two others", R"({"method": "raw", "gap_ms": 5, "max_frame_len": 8, "delimiter": "x"}|)",
           "unknown field(s) for method `raw`: delimiter, gap_ms"},
          {"unknown key of the method", R"({"method": "delimiter", "delimiter": "x", "length": 8}|)",
           "unknown field `length`, expected `delimiter` or `keep_delimiter`"},
          {"silence gap with a delimiter", R"({"method": "silence_gap", "gap_ms": 20, "delimiter": "x"}|)",
           "unknown field `delimiter`, expected `gap_ms`"},
          {"no method", R"({"delimiter": "x"}|)", "missing field `method`"},
          {"no method, only common keys", R"({"max_frame_len": 8}|)", "missing field `method`"},
          {"method capitalised", R"({"method": "Delimiter", "delimiter": "x"}|)",
           "unknown variant `Delimiter`, expected " + methods},
          {"method as a number", R"({"method": 0}|)", "invalid type: integer `0`, expected variant identifier"},
          {"required key missing", R"({"method": "fixed_length"}|)", "missing field `length`"},
          {"start_end without end", R"({"method": "start_end", "start": "<"}|)", "missing field `end`"},
          {"max_frame_len null", R"({"method": "raw", "max_frame_len": null}|)",
           "`max_frame_len`: invalid type: null, expected u64"},
          {"max_frame_len with a point", R"({"method": "raw", "max_frame_len": 32.0}|)",
           "`max_frame_len`: invalid type: floating point `32.0`, expected u64"},
          {"max_buffer_len negative", R"({"method": "raw", "max_buffer_len": -1}|)",
           "`max_buffer_len`: invalid value: integer `-1`, expected u64"},
          {"frame_timeout_ms text", R"({"method": "raw", "frame_timeout_ms": "5"}|)",
           "`frame_timeout_ms`: invalid type: string \"5\", expected u64"},
          {"stx beyond a byte", R"({"method": "stx_etx", "stx": 256}|)", "invalid value: integer `256`, expected u8"},
          {"length_size negative", R"({"method": "length_prefixed", "length_offset": 0, "length_size": -1}|)",
           "invalid value: integer `-1`, expected u8"},
          {"length_adjust beyond 32 bits",
           R"({"method": "length_prefixed", "length_offset": 0, "length_size": 1, "length_adjust": 3000000000}|)",
           "invalid value: integer `3000000000`, expected i32"},
          {"keep_delimiter null", R"({"method": "delimiter", "delimiter": "x", "keep_delimiter": null}|)",
           "invalid type: null, expected a boolean"},
          {"delimiter null", R"({"method": "delimiter", "delimiter": null}|)",
           R"(invalid type: null, expected escaped text such as "\r\n" or {"hex": "0D0A"})"},
          {"start_end start null", R"({"method": "start_end", "start": null, "end": ">"}|)",
           R"(invalid type: null, expected escaped text such as "\r\n" or {"hex": "0D0A"})"},
          {"bad escape in the delimiter", R"({"method": "delimiter", "delimiter": "\\q"}|)", "unknown escape `\\q`"},
          {"odd hex digits", R"({"method": "delimiter", "delimiter": {"hex": "0D0"}}|)",
           "hex `0D0` has an odd number of digits"},
          {"key beside hex", R"({"method": "delimiter", "delimiter": {"hex": "0D", "x": 1}}|)",
           "unexpected key `x`; only `hex` is allowed"},
          {"hex twice inside the section", R"({"method": "delimiter", "delimiter": {"hex": "0D", "hex": "0A"}}|)",
           "unexpected key `hex`; only `hex` is allowed"},
          {"number out of range is met first", R"({"method": "delimiter", "delimiter": 5, "x": 1e999|})", "number out of range"},
          {"syntax fault inside", R"({"method": "raw", "x": [1,]|})", "trailing comma"},
      });
}

}  // namespace
}  // namespace brv_weigh::protocol
