// The station settings are never written in a form their own reader would refuse: such a text
// is not saved, and the file already there stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "core/station_config.h"
#include "core/test_app.h"
#include "platform/file_io.h"

namespace core {
namespace {

using nlohmann::json;

// `levels` arrays, one inside the other, built without recursion.
json nested(std::size_t levels) {
  json value = json::array();
  for (std::size_t i = 1; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

TEST(StationConfigSave, ATextItsReaderWouldRefuseIsNotWritten) {
  core_test::TestApp app;
  StationConfig settings;
  settings.server = "https://kept.example";
  ASSERT_TRUE(StationConfig::save(app, settings).has_value());
  const auto before = platform::read_file(app.settings_file());
  ASSERT_TRUE(before.has_value());

  struct Case {
    const char* name;
    std::function<void(StationConfig&)> change;
  } cases[] = {
      {"a description nested past the reader's limit", [](StationConfig& s) { s.last_device = nested(200); }},
      {"devices nested past the reader's limit", [](StationConfig& s) { s.devices = nested(127); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationConfig changed = settings;
    c.change(changed);
    EXPECT_EQ(StationConfig::save(app, changed).error(), "The console's settings could not be saved.");
    EXPECT_EQ(platform::read_file(app.settings_file()), before);
    EXPECT_EQ(StationConfig::read(app).server, "https://kept.example");
  }
  // Within the limit it is written and read back whole.
  settings.last_device = json{{"name", "Gate 1"}, {"extra", nested(120)}};
  ASSERT_TRUE(StationConfig::save(app, settings).has_value());
  EXPECT_EQ(StationConfig::read(app).last_device, settings.last_device);
}

}  // namespace
}  // namespace core
