// The profile writer: the value a held profile is written back to, and its canonical text (the
// text the console hashes).
#include <gtest/gtest.h>

#include <string>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/profile_json.h"
#include "json/write.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::document;
using testing::profile_of;
using testing::profile_with;

// Writes a profile to its JSON value and that value to canonical text, the form in which the tests
// below compare profiles.
std::string canonical_text(const Profile& profile) {
  auto value = profile.serialize();
  EXPECT_TRUE(value.has_value()) << value.error();
  // On failure the EXPECT above has already marked the test as failed, so the substitute text only
  // lets the test run on. Two failed writes that compare equal can therefore not pass unnoticed.
  return value ? json::canonical(*value) : std::string();
}

// The full canonical text of the built-in simulator: no spaces between tokens, and the keys of
// each object sorted at every depth, while arrays such as `status_bits` keep their own order. The
// pieces are joined with nothing between them and break in the middle of words, so an added space
// or line break would become part of the text. As the console hashes this text, a change of one
// byte here means a different hash for the same profile.
const std::string kSimulatorText =
    R"j({"decoder":{"allow_unknown_status":false,"error_pattern":"^. error (?P<code>[0-9]+)$","fields":[{"at)j"
    R"j(":{"bytes":{"len":1,"start":0}},"number":null,"optional":false,"role":"status","strip_prefix":null,")j"
    R"j(strip_suffix":null},{"at":{"bytes":{"len":7,"start":1}},"number":null,"optional":false,"role":"value)j"
    R"j(","strip_prefix":null,"strip_suffix":null}],"format":"ascii","layout":{"kind":"fixed"},"max_frame_le)j"
    R"j(n":null,"number":{"allow_inner_spaces":false,"decimal_comma":false,"implied_decimals":0,"point_overr)j"
    R"j(ides_implied":false},"overload_values":["+^^^^^^","-^^^^^^"],"status_bits":[{"clear_means":{"error":)j"
    R"j(null,"mode":null,"overload":false,"stable":false,"underload":false,"zero":null},"equals":16,"mask":1)j"
    R"j(6,"set_means":{"error":null,"mode":null,"overload":false,"stable":true,"underload":false,"zero":null)j"
    R"j(}},{"clear_means":{"error":null,"mode":null,"overload":false,"stable":null,"underload":false,"zero":)j"
    R"j(null},"equals":4,"mask":4,"set_means":{"error":null,"mode":null,"overload":false,"stable":null,"unde)j"
    R"j(rload":false,"zero":true}},{"clear_means":{"error":null,"mode":null,"overload":false,"stable":null,")j"
    R"j(underload":false,"zero":null},"equals":32,"mask":32,"set_means":{"error":null,"mode":"net","overload)j"
    R"j(":false,"stable":null,"underload":false,"zero":null}},{"clear_means":{"error":null,"mode":null,"over)j"
    R"j(load":false,"stable":null,"underload":false,"zero":null},"equals":2,"mask":2,"set_means":{"error":nu)j"
    R"j(ll,"mode":"tare","overload":false,"stable":null,"underload":false,"zero":null}}],"status_ignore_case)j"
    R"j(":false,"status_tokens":[],"underload_values":["+UUUUUU","-UUUUUU"]},"description":"The console's bu)j"
    R"j(ilt-in scale simulator: a status character whose bits mean stable (16), zero (4), net (32) and tare )j"
    R"j((2), a sign and six digits, then CR LF, e.g. P+058870. Overload is ^^^^^^, underload UUUUUU, and an )j"
    R"j(error is sent as A error <code>. For demonstrations and training only.","framing":{"delimiter":"\\r\)j"
    R"j(\n","keep_delimiter":false,"max_buffer_len":4096,"max_frame_len":32,"method":"delimiter"},"id":"drav)j"
    R"j(enley-simulator","mode":{"kind":"continuous"},"name":"Dravenley console scale simulator","samples":[)j"
    R"j({"expect":{"stable":true,"status":"normal","unit":"kg","value":"58870"},"frame":"P+058870\\r\\n"},{")j"
    R"j(expect":{"stable":false,"value":"49450"},"frame":"@+049450\\r\\n"},{"expect":{"stable":true,"value":)j"
    R"j("0","zero":true},"frame":"T+000000\\r\\n"},{"expect":{"mode":"net","stable":true,"value":"36000"},"f)j"
    R"j(rame":"p+036000\\r\\n"},{"expect":{"no_value":true,"status":"overload"},"frame":"H+^^^^^^\\r\\n"},{")j"
    R"j(expect":{"no_value":true,"status":"underload"},"frame":"H-UUUUUU\\r\\n"},{"expect":{"no_value":true,)j"
    R"j("status":"device_error"},"frame":"A error 05\\r\\n"}],"schema_version":1,"serial":{"baud_rate":9600,)j"
    R"j("data_bits":8,"flow_control":"none","parity":"none","stop_bits":1},"source":{"kind":"generic"},"stat)j"
    R"j(us":"confirmed","units":{"accept_canonical":true,"case_insensitive":false,"default_unit":"kg","map":)j"
    R"j({}},"version":1})j";

// Takes the built-in JSON through the reader and the writer and pins each byte of the result. A
// new key, a changed default or another spelling of a value shows up here.
TEST(ProfileJson, SimulatorGoldenText) {
  EXPECT_EQ(canonical_text(profile_of(std::string(builtin_simulator_profile_json()))), kSimulatorText);
}

// The same JSON value with the members of every object in reverse order.
nlohmann::ordered_json reversed(const nlohmann::ordered_json& value) {
  // The order of array elements has meaning in JSON, so it stays; only objects nested inside the
  // elements are turned.
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(reversed(element));
    return out;
  }
  // Strings, numbers, booleans and null have no members and end the recursion.
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), reversed(it.value()));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // An ordered_json object puts a new key at its end, so inserting from last to first turns
  // `{"a":1,"b":2}` into `{"b":2,"a":1}`. Plain nlohmann::json would sort the keys again and undo
  // the work.
  for (auto it = members.rbegin(); it != members.rend(); ++it) out[it->first] = it->second;
  return out;
}

// Two sources that differ only in the order of their keys must give one text, or the same profile
// would get two hashes.
TEST(ProfileJson, KeyOrderOfTheSourceNeverShows) {
  const std::string source(builtin_simulator_profile_json());
  const std::string turned = json::compact(reversed(nlohmann::ordered_json::parse(source)));
  // If the turned text were equal to the source, the comparison below would repeat the golden test
  // and show nothing about key order, so the test stops here.
  ASSERT_NE(turned, source);
  EXPECT_EQ(canonical_text(profile_of(turned)), kSimulatorText);
  // Writing twice gives the same bytes.
  const Profile profile = profile_of(source);
  EXPECT_EQ(canonical_text(profile), canonical_text(profile));
}

// Unset values are written in two ways. Optional top-level sections disappear from the text, while
// optional settings inside the decoder and units stay as null. Swapping one for the other changes
// the canonical text although the profile means the same.
TEST(ProfileJson, WhatIsLeftOutAndWhatIsNull) {
  // The byte texts here use JSON's own `\r\n`, so the profile holds real CR and LF bytes, unlike
  // sources that spell `\\r\\n`.
  const auto value = *profile_with({{"commands", R"([{"name": "read", "bytes": "R\r\n", "read_only": true}])"},
                                    {"samples", R"([{"frame": "12.5\r\n", "expect": {"value": "12.5"}}])"}})
                          .serialize();
  for (const char* key : {"description", "manufacturer", "model", "serial", "checksum", "stability"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(value.contains(key));
  }
  // The bytes 52 0D 0A come back as the escaped text `R\r\n`, whichever spelling the source used.
  // The comparison is by value, so key order plays no part, but an extra key such as a null
  // `description` would fail it.
  EXPECT_EQ(value["commands"], nlohmann::json::parse(R"([{"name": "read", "bytes": "R\\r\\n", "read_only": true}])"));
  EXPECT_EQ(value["samples"], nlohmann::json::parse(R"([{"frame": "12.5\\r\\n", "expect": {"value": "12.5"}}])"));
  // The key is written even though the source field sets no prefix.
  EXPECT_EQ(value["decoder"]["fields"][0]["strip_prefix"], nullptr);
  // An empty `map` is kept as `{}`, unlike an empty `samples` list, which is dropped below.
  EXPECT_EQ(value["units"], nlohmann::json::parse(R"({"map": {}, "case_insensitive": false, "default_unit": null, "accept_canonical": true})"));
  // In the compact text each backslash of the escaped byte text is doubled.
  EXPECT_NE(json::canonical(value).find(R"("bytes":"R\\r\\n")"), std::string::npos) << json::canonical(value);

  // An empty list counts as absent: `"samples": []` and no `samples` at all are written alike.
  const auto empty = *profile_with({{"samples", "[]"}}).serialize();
  EXPECT_FALSE(empty.contains("samples"));
  EXPECT_FALSE(empty.contains("commands"));
}

// The preset's name does not survive: `modbus` becomes its numbers, such as `poly` 32773 (0x8005)
// and `init` 65535 (0xFFFF). The text thus states the calculation itself and does not lean on a
// name. `range_start` was not given and is written as 0.
TEST(ProfileJson, ChecksumPresetIsWrittenAsItsParameters) {
  const auto value = *profile_with({{"checksum", R"({"algorithm": {"type": "crc16", "preset": "modbus"}, "range_end_from_end": 2,
      "field": {"offset_from_end": 2, "encoding": {"type": "binary", "size": 2, "big_endian": false}}})"}})
                          .serialize();
  EXPECT_EQ(json::canonical(value["checksum"]),
            R"({"algorithm":{"init":65535,"poly":32773,"refin":true,"refout":true,"type":"crc16","xorout":0},)"
            R"("field":{"encoding":{"big_endian":false,"size":2,"type":"binary"},"offset_from_end":2},)"
            R"("range_end_from_end":2,"range_start":0})");
}

// Sets the optional sections as well as the required ones, mostly to values other than the
// defaults, so that a setting the writer loses or mixes up is seen. Each section is compared on
// its own, and the whole text is then read back.
TEST(ProfileJson, EverySectionForm) {
  // Line breaks inside the raw literals fall between JSON tokens, where they are plain whitespace
  // and never reach the profile.
  const std::map<std::string, std::string> keys = {
      {"description", R"("d")"},
      {"manufacturer", R"("Maker")"},
      {"model", R"("M-1")"},
      {"source", R"({"kind": "published", "document": "Manual", "section": "4.2"})"},
      {"status", R"("hardware_verified")"},
      {"serial", R"({"baud_rate": 19200, "data_bits": 7, "parity": "even", "stop_bits": 2, "flow_control": "software"})"},
      {"commands", R"([{"name": "read", "bytes": "\u0005", "read_only": true, "description": "ask"}])"},
      {"mode", R"({"kind": "poll", "command": "read", "interval_ms": 500, "response_timeout_ms": 200, "retries": 2})"},
      {"framing", R"({"method": "length_prefixed", "start": "\\x02", "length_offset": 1, "length_size": 2,
                      "big_endian": true, "length_adjust": -3, "max_frame_len": 64, "frame_timeout_ms": 250})"},
      {"checksum", R"({"algorithm": {"type": "lrc"}, "range_start": 1, "range_end_from_end": 2,
                      "field": {"offset_from_end": 2, "encoding": {"type": "ascii_hex", "digits": 2}}})"},
      {"decoder", R"({"format": "binary", "big_endian": false, "max_frame_len": 64,
          "fields": [{"role": "gross", "offset": 3, "kind": "bcd_packed", "len": 3, "decimals": 1, "scale_factor": "0.50",
                      "bcd_sign": {"position": "first", "positive": [12], "negative": [13]}},
                     {"role": "net", "offset": 6, "kind": "u16", "big_endian": true, "sign": {"msb_mask": 128}},
                     {"role": "tare", "offset": 8, "kind": "ascii_decimal", "len": 4, "number": {"decimal_comma": true},
                      "sign": {"flag": {"offset": 2, "mask": 1}}}],
          "flags": [{"offset": 2, "mask": 6, "equals": 2, "set_means": {"stable": true}}],
          "unit": {"offset": 12, "len": 2}})"},
      {"units", R"({"map": {"KG": "kg", "Lbs": "lb"}, "case_insensitive": true, "default_unit": "t", "accept_canonical": false})"},
      {"stability", R"({"samples": 3, "window_ms": 2000, "max_variation": "0.50", "min_stable_ms": 100, "max_sample_age_ms": 1000})"},
      {"samples", R"([{"frame": {"hex": "0D 0A"}, "expect": {"rejected": true, "no_value": true, "mode": "tare",
                      "gross": "-1.0", "negative": true}}])"},
  };
  const auto value = *profile_with(keys).serialize();
  EXPECT_EQ(json::canonical(value["source"]), R"({"document":"Manual","kind":"published","section":"4.2"})");
  EXPECT_EQ(value["status"], "hardware_verified");
  EXPECT_EQ(json::canonical(value["serial"]),
            R"({"baud_rate":19200,"data_bits":7,"flow_control":"software","parity":"even","stop_bits":2})");
  EXPECT_EQ(json::canonical(value["commands"]), R"([{"bytes":"\\x05","description":"ask","name":"read","read_only":true}])");
  EXPECT_EQ(json::canonical(value["mode"]),
            R"({"command":"read","interval_ms":500,"kind":"poll","response_timeout_ms":200,"retries":2})");
  // The method's own keys and the common keys share one flat, sorted object. `max_buffer_len` was
  // not given and appears with its default of 4096, while `frame_timeout_ms` appears because it
  // was set.
  EXPECT_EQ(json::canonical(value["framing"]),
            R"({"big_endian":true,"frame_timeout_ms":250,"length_adjust":-3,"length_offset":1,"length_size":2,)"
            R"("max_buffer_len":4096,"max_frame_len":64,"method":"length_prefixed","start":"\\x02"})");
  EXPECT_EQ(json::canonical(value["checksum"]),
            R"({"algorithm":{"type":"lrc"},"field":{"encoding":{"digits":2,"type":"ascii_hex"},"offset_from_end":2},)"
            R"("range_end_from_end":2,"range_start":1})");
  // What a flag means when nothing is said about it: `overload` and `underload` are plain booleans
  // and become false, the other four become null. The flag below gives no `clear_means`, so it is
  // written as this.
  const std::string empty_indication = R"({"error":null,"mode":null,"overload":false,"stable":null,"underload":false,"zero":null})";
  // Adjacent literals are joined before the `+` is applied, so the insertion lands exactly after
  // `"clear_means":`. Each field is written with the full set of keys, whatever its kind.
  // `big_endian` stays null where the field does not set it, so the section's own false is not
  // copied in. A `number` with one key given is filled up to four.
  EXPECT_EQ(json::canonical(value["decoder"]),
            R"({"big_endian":false,"fields":[)"
            R"({"ascii_zone_allowed":false,"bcd_sign":{"negative":[13],"position":"first","positive":[12]},"big_endian":null,)"
            R"("decimals":1,"float_decimals":null,"kind":"bcd_packed","len":3,"number":null,"offset":3,"role":"gross",)"
            R"("scale_factor":"0.50","sign":null},)"
            R"({"ascii_zone_allowed":false,"bcd_sign":null,"big_endian":true,"decimals":0,"float_decimals":null,"kind":"u16",)"
            R"("len":null,"number":null,"offset":6,"role":"net","scale_factor":null,"sign":{"msb_mask":128}},)"
            R"({"ascii_zone_allowed":false,"bcd_sign":null,"big_endian":null,"decimals":0,"float_decimals":null,)"
            R"("kind":"ascii_decimal","len":4,"number":{"allow_inner_spaces":false,"decimal_comma":true,"implied_decimals":0,)"
            R"("point_overrides_implied":false},"offset":8,"role":"tare","scale_factor":null,"sign":{"flag":{"mask":1,"offset":2}}}],)"
            R"("flags":[{"clear_means":)" + empty_indication + R"(,"equals":2,"mask":6,"offset":2,)"
            R"("set_means":{"error":null,"mode":null,"overload":false,"stable":true,"underload":false,"zero":null}}],)"
            R"("format":"binary","max_frame_len":64,"unit":{"len":2,"offset":12}})");
  // Unit names keep their letters, `KG` and `Lbs`, even with `case_insensitive` set; the writer
  // does not fold them.
  EXPECT_EQ(json::canonical(value["units"]),
            R"({"accept_canonical":false,"case_insensitive":true,"default_unit":"t","map":{"KG":"kg","Lbs":"lb"}})");
  // `max_variation` is carried as text, so "0.50" keeps its last zero and does not turn into 0.5.
  EXPECT_EQ(json::canonical(value["stability"]),
            R"({"max_sample_age_ms":1000,"max_variation":"0.50","min_stable_ms":100,"samples":3,"window_ms":2000})");
  // A frame given as hex is written as escaped text, since only its bytes 0D 0A are kept. `expect`
  // lists just the keys that were set, with no nulls for the others.
  EXPECT_EQ(json::canonical(value["samples"]),
            R"([{"expect":{"gross":"-1.0","mode":"tare","negative":true,"no_value":true,"rejected":true},"frame":"\\r\\n"}])");

  // What is written reads back to the profile it was written from.
  const std::string written = json::canonical(value);
  // This also shows that the reader accepts everything the writer adds, such as the explicit nulls
  // and the filled-in defaults, and that a second pass changes nothing.
  EXPECT_EQ(canonical_text(profile_of(written)), written);
}

// Covers the ASCII decoder forms the simulator does not use: token and regex layouts, fields found
// by token or group, and status tokens.
TEST(ProfileJson, AsciiSectionForms) {
  const auto value = *profile_with({{"decoder", R"j({"format": "ascii", "layout": {"kind": "tokens", "separator": {"any_of": ",;"}},
      "fields": [{"role": "value", "at": {"token": 1}, "strip_prefix": "W", "optional": true, "number": {"implied_decimals": 2}}],
      "status_tokens": [{"match": "ST", "stable": true, "error": "E"}], "status_ignore_case": true, "max_frame_len": 40})j"}})
                          .serialize();
  // A separator with characters of its own is written as an object, while the whitespace separator
  // further down is the bare word.
  EXPECT_EQ(json::canonical(value["decoder"]["layout"]), R"({"kind":"tokens","separator":{"any_of":",;"}})");
  EXPECT_EQ(json::canonical(value["decoder"]["fields"]),
            R"([{"at":{"token":1},"number":{"allow_inner_spaces":false,"decimal_comma":false,"implied_decimals":2,)"
            R"("point_overrides_implied":false},"optional":true,"role":"value","strip_prefix":"W","strip_suffix":null}])");
  // A status token carries the same six meanings as a status bit, set directly beside `match`
  // rather than in a nested object.
  EXPECT_EQ(json::canonical(value["decoder"]["status_tokens"]),
            R"([{"error":"E","match":"ST","mode":null,"overload":false,"stable":true,"underload":false,"zero":null}])");
  EXPECT_EQ(value["decoder"]["max_frame_len"], 40);
  EXPECT_EQ(value["decoder"]["error_pattern"], nullptr);
  // With no section replaced, the support profile's own decoder is used, which splits at
  // whitespace.
  const auto whitespace = *profile_with({}).serialize();
  EXPECT_EQ(json::canonical(whitespace["decoder"]["layout"]), R"({"kind":"tokens","separator":"whitespace"})");
  // The pattern ends in `)"`, which would close a plain raw literal early, hence the `j` delimiter
  // here and in the check below.
  const auto regex = *profile_with({{"decoder", R"j({"format": "ascii", "layout": {"kind": "regex", "pattern": "(?P<w>.+)"},
      "fields": [{"role": "value", "at": {"group": "w"}}]})j"}}).serialize();
  EXPECT_EQ(json::canonical(regex["decoder"]["layout"]), R"j({"kind":"regex","pattern":"(?P<w>.+)"})j");
  EXPECT_EQ(json::canonical(regex["decoder"]["fields"][0]["at"]), R"({"group":"w"})");
}

// Pins the words for the enum values and the modes that the profiles above do not reach.
TEST(ProfileJson, SmallWriters) {
  EXPECT_EQ(serialize(ProfileStatus::Draft), "draft");
  EXPECT_EQ(serialize(ProfileStatus::Confirmed), "confirmed");
  EXPECT_EQ(serialize(ProfileStatus::HardwareVerified), "hardware_verified");
  // The index is cast straight to Parity, so these words must stand in the order of its
  // enumerators, starting at 0. A new parity needs both a word here and a higher loop bound.
  const char* parities[] = {"none", "odd", "even", "mark", "space"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(serialize(static_cast<Parity>(i)), parities[i]);
  EXPECT_EQ(json::canonical(CommMode(CommMode::Continuous{}).serialize()), R"({"kind":"continuous"})");
  EXPECT_EQ(json::canonical(CommMode(CommMode::StableOnly{}).serialize()), R"({"kind":"stable_only"})");
  // An on-demand mode has a command and a timeout but, unlike polling, no interval or retries.
  EXPECT_EQ(json::canonical(CommMode(CommMode::OnDemand{"read", 300}).serialize()),
            R"({"command":"read","kind":"on_demand","response_timeout_ms":300})");
}

// Covers the methods not written elsewhere; `delimiter` is pinned by the simulator text and
// `length_prefixed` by EverySectionForm.
TEST(ProfileJson, FramingMethods) {
  const struct {
    std::string framing;
    // The common defaults stand here as numbers, 256 and 4096, so changing either breaks each
    // case. An unset `frame_timeout_ms` or `start` is left out instead of being written as null.
    std::string written;
  } cases[] = {
      {R"({"method": "stx_etx", "trailer_len": 2})",
       R"({"etx":3,"max_buffer_len":4096,"max_frame_len":256,"method":"stx_etx","stx":2,"trailer_len":2})"},
      {R"({"method": "fixed_length", "length": 8})", R"({"length":8,"max_buffer_len":4096,"max_frame_len":256,"method":"fixed_length"})"},
      {R"({"method": "fixed_length", "length": 8, "start": "\\x02"})",
       R"({"length":8,"max_buffer_len":4096,"max_frame_len":256,"method":"fixed_length","start":"\\x02"})"},
      {R"({"method": "start_end", "start": "<", "end": ">"})",
       R"({"end":">","max_buffer_len":4096,"max_frame_len":256,"method":"start_end","start":"<"})"},
      {R"({"method": "silence_gap", "gap_ms": 40})", R"({"gap_ms":40,"max_buffer_len":4096,"max_frame_len":256,"method":"silence_gap"})"},
      {R"({"method": "raw"})", R"({"max_buffer_len":4096,"max_frame_len":256,"method":"raw"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framing);
    // The section is taken from a temporary, which lives until the comparison is done; a reference
    // to it kept for later would dangle.
    EXPECT_EQ(json::canonical((*profile_with({{"framing", c.framing}}).serialize())["framing"]), c.written);
  }
}

}  // namespace
}  // namespace brv_weigh::protocol
