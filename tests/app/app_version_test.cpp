// The software-version check of setup: first start, same version, new version.
#include "app/app_version.h"

#include <gtest/gtest.h>

#include "core/product_config.h"
#include "operators/fixture.h"

namespace app {
namespace {

class AppVersion : public operators_test::OperatorsFixture {};

// Three starts leave two entries: the second start finds 1.0.0 already stored and records nothing,
// while the third records the change from 1.0.0 to 1.1.0.
TEST_F(AppVersion, RecordsTheFirstStartAndEveryChange) {
  check_app_version(*store_, "1.0.0", clock_);
  EXPECT_EQ(setting("app-version"), "1.0.0");
  check_app_version(*store_, "1.0.0", clock_);
  check_app_version(*store_, "1.1.0", clock_);
  EXPECT_EQ(setting("app-version"), "1.1.0");

  const auto entries = audit_entries();
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "software.version_changed");
  EXPECT_EQ(entries[0].old_value, std::nullopt);
  EXPECT_EQ(entries[0].new_value, nlohmann::json("1.0.0"));
  EXPECT_EQ(entries[0].app_version, "1.0.0");
  EXPECT_EQ(entries[0].actor_id, std::nullopt);
  EXPECT_EQ(entries[1].old_value, nlohmann::json("1.0.0"));
  EXPECT_EQ(entries[1].new_value, nlohmann::json("1.1.0"));
}

// The expected value is read from the product configuration, so a new release number does not
// break this test.
TEST_F(AppVersion, UsesTheProductVersionByDefault) {
  check_app_version(*store_);
  EXPECT_EQ(setting("app-version"), core::product_config().product_details.version);
}

}  // namespace
}  // namespace app
