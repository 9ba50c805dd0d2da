// The decoder's shortcuts (the error pattern's prefilter, the status table) decode every frame as
// the long way does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "brv_weigh/protocol/fields.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::bytes_of;
using testing::profile_with;

// The fields of `frame`, or the failure's text.
std::expected<DecodedFields, std::string> fields_of(const Decoder& decoder, std::string_view frame) {
  auto fields = decode_fields(decoder, bytes_of(frame));
  if (!fields) return std::unexpected(fields.error().text());
  return *fields;
}

TEST(DecoderShortcuts, DecodeEveryFrameAsTheLongWay) {
  const std::vector<std::string> error_patterns = {
      R"(^. error (?P<code>[0-9]+)$)", R"((?i)ERR(?P<code>\d*))", R"(^E(?P<code>[0-9]{2})$|fault)",
      R"(\xE9rr(?P<code>.*))",         R"(^.?$)",                 R"((?P<code>[A-C]))",
      R"(^[^0-9]*$)",
  };
  const std::vector<std::string> status_fields = {
      // the table stands for this field
      R"({"role": "status", "at": {"bytes": {"start": 0, "len": 1}}}, {"role": "value", "at": {"bytes": {"start": 1, "len": 7}}})",
      // the status field is read after the mode field: no table
      R"({"role": "mode", "at": {"bytes": {"start": 8, "len": 1}}, "optional": true}, {"role": "status", "at": {"bytes": {"start": 0, "len": 1}}}, {"role": "value", "at": {"bytes": {"start": 1, "len": 7}}})",
  };
  const std::string bits = R"("status_bits": [
      {"mask": 16, "equals": 16, "set_means": {"stable": true}, "clear_means": {"stable": false}},
      {"mask": 4, "equals": 4, "set_means": {"zero": true}, "clear_means": {}},
      {"mask": 96, "equals": 32, "set_means": {"mode": "net"}, "clear_means": {}},
      {"mask": 64, "set_means": {"mode": "tare", "stable": false}, "clear_means": {}},
      {"mask": 1, "set_means": {"overload": true, "error": "E1"}, "clear_means": {}}],
    "status_tokens": [{"match": "G", "mode": "gross"}, {"match": "z", "zero": false}],
    "overload_values": ["+^^^^^^"], "underload_values": ["-UUUUUU"], )";
  std::vector<std::string> frames = {"P+058870", "@+049450", "T+000000",   "p+036000",  "P-000120", "H+^^^^^^",
                                     "H-UUUUUU", "A error 05", "A ERROR 7", "xErr",      "E12",      "P+0588",
                                     "",         "Q",          "Pfault",    "\xE9rr 3",  "\xC9RR",   "P+05887N",
                                     "B+000001", "G+000001",   "z+000001",  " +000010",  "a error x"};
  for (unsigned byte = 0; byte < 256; ++byte) frames.push_back(std::string(1, static_cast<char>(byte)) + "+001250");
  for (const std::string& pattern : error_patterns) {
    for (const std::string& fields : status_fields) {
      nlohmann::json quoted = pattern;
      const auto decoder = profile_with({{"decoder", R"({"format": "ascii", "layout": {"kind": "fixed"}, )" + bits +
                                                         R"("error_pattern": )" + quoted.dump() + R"(, "fields": [)" +
                                                         fields + "]}"}})
                               .decoder.validate();
      ASSERT_TRUE(decoder.has_value()) << pattern << ": " << decoder.error().text();
      ASSERT_NE(decoder->shortcuts(), nullptr);
      const Decoder long_way = decoder->TEST_without_shortcuts();
      for (const std::string& frame : frames) {
        SCOPED_TRACE(pattern + " / " + fields + " / frame " + frame);
        EXPECT_EQ(fields_of(*decoder, frame), fields_of(long_way, frame));
      }
    }
  }
}

}  // namespace
}  // namespace brv_weigh::protocol
