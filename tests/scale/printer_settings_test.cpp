// Printer settings: the object and sequence forms they are read from, the two forms of a paper
// width, the faults of each, and the two JSON forms they are written in.
#include "scale/printer_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/write.h"
#include "json/read.h"

namespace scale::config {
namespace {

// The defaults repeat those of the settings themselves, so a case names just the fields it
// changes, and a key left out of the text is checked against its default.
struct Expected {
  Paper paper = Paper::mm80;
  bool cutter = true;
  std::string target;
  std::uint32_t timeout_ms = 3000;
};

TEST(PrinterSettingsForms, ReadFromValues) {
  struct Case {
    const char* name;
    const char* text;  // parsed first, as the station settings are: a repeated key keeps its last value
    // An empty value means the read must fail; `fault` is then a part of the message that has to
    // appear, not the whole of it.
    std::optional<Expected> read;
    std::string fault = "";
  };
  // The array form gives the fields in the order paper, cutter, target, time-out, and may stop
  // early. 4294967296 is one more than 32 bits can hold, so it must be refused and not wrap to 0.
  const Case cases[] = {
      {"paper only", R"({"paper":"58"})", Expected{.paper = Paper::mm58}},
      {"empty object", "{}", Expected{}},
      {"unknown key skipped", R"({"paper":"58","tray":2})", Expected{.paper = Paper::mm58}},
      {"repeated key keeps the second", R"({"paper":"58","paper":"80"})", Expected{}},
      {"width as a map", R"({"paper":{"80":null}})", Expected{}},
      {"every field", R"({"paper":"58","cutter":false,"target":"TM","timeout_ms":0})",
       Expected{Paper::mm58, false, "TM", 0}},
      {"empty array", "[]", Expected{}},
      {"array of one", R"(["58"])", Expected{.paper = Paper::mm58}},
      {"array of four", R"(["58",false,"Q",750])", Expected{Paper::mm58, false, "Q", 750}},
      {"array of five", R"(["58",false,"Q",750,1])", std::nullopt, "fewer elements in array"},
      {"width as a number", R"({"paper":80})", std::nullopt, "string or map"},
      {"unknown width", R"({"paper":"60"})", std::nullopt, "unknown variant"},
      {"map of two widths", R"({"paper":{"58":null,"80":null}})", std::nullopt, "map with a single key"},
      {"map with a value", R"({"paper":{"80":1}})", std::nullopt, "unit variant"},
      {"negative time-out", R"({"timeout_ms":-1})", std::nullopt, "u32"},
      {"fractional time-out", R"({"timeout_ms":2.5})", std::nullopt, "u32"},
      {"time-out too large", R"({"timeout_ms":4294967296})", std::nullopt, "u32"},
      {"cutter not a boolean", R"({"cutter":"yes"})", std::nullopt, "a boolean"},
      {"a boolean", "true", std::nullopt, "struct PrinterSettings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = json::read_value<PrinterSettings>(nlohmann::json::parse(c.text));
    if (!c.read) {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().find(c.fault), std::string::npos) << read.error();
      // A refused read holds no value, so the field checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->paper, c.read->paper);
    EXPECT_EQ(read->cutter, c.read->cutter);
    EXPECT_EQ(read->target, c.read->target);
    EXPECT_EQ(read->timeout_ms, c.read->timeout_ms);
  }
  // Null is no settings at all.
  auto none = json::read_value<std::optional<PrinterSettings>>(nlohmann::json(nullptr));
  // The outer result says the read worked, and the inner optional says there were no settings. An
  // empty object differs: it gives settings with all defaults.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(PrinterSettingsForms, WrittenInBothForms) {
  // The canonical form sorts its keys by name, while the answer form keeps paper first. Both
  // orders are compared as text, so moving a key fails here.
  EXPECT_EQ(json::canonical(PrinterSettings{}.to_value()), R"({"cutter":true,"paper":"80","target":"","timeout_ms":3000})");
  EXPECT_EQ(PrinterSettings{}.to_answer().dump(), R"({"paper":"80","cutter":true,"target":"","timeout_ms":3000})");
  // Each field differs from its default. If writing or reading dropped one, it would come back as
  // the default and the comparison would show it.
  const PrinterSettings settings{.paper = Paper::mm58, .cutter = false, .target = "TM", .timeout_ms = 750};
  auto again = json::read_value<PrinterSettings>(settings.to_value());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->to_answer(), settings.to_answer());
}

}  // namespace
}  // namespace scale::config
