// The hardware-test program: the same sources as the console with its own compiled-in
// configuration ("hardware_test": true) and its own application identifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/key_store.h"
#include "core/product_config.h"
#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

using host_test::call_program;
using host_test::run_program;

// A home folder of the test's own: another test's start in the user's default folders must not
// meet this one's.
TEST(HardwareTestProgram, CarriesItsOwnConfiguration) {
  core_test::TempFolder home("hardware-test-config");
  const std::string env = "env -u DRAVENLEY_DATA_DIR XDG_DATA_HOME='" + (home.path() / "data").string() +
                          "' XDG_CONFIG_HOME='" + (home.path() / "config").string() + "' ";
  EXPECT_EQ(run_program(HARDWARE_TEST_PROGRAM, "--call app_info '{}'", {.env = env}).out,
            "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":true}\n");
  EXPECT_EQ(run_program(CONSOLE_PROGRAM, "--call app_info '{}'", {.env = env}).out,
            "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":false}\n");
}

// Without --data-dir each program keeps its folders under its own identifier.
TEST(HardwareTestProgram, KeepsItsFoldersApartFromTheConsoles) {
  core_test::TempFolder home("hardware-test-home");
  const std::string env = "env -u DRAVENLEY_DATA_DIR XDG_DATA_HOME='" + (home.path() / "data").string() +
                          "' XDG_CONFIG_HOME='" + (home.path() / "config").string() + "' ";
  EXPECT_FALSE(run_program(HARDWARE_TEST_PROGRAM, "--call app_info '{}'", {.env = env}).out.empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "com.brevant.dravenley-hardware-test" / "console.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "com.brevant.dravenley-control-console"));
  EXPECT_FALSE(run_program(CONSOLE_PROGRAM, "--call app_info '{}'", {.env = env}).out.empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "com.brevant.dravenley-control-console" / "console.sqlite"));
}

TEST(HardwareTestProgram, IdentifiersOfTheTwoBuilds) {
  // The tests link the console's configuration.
  ASSERT_FALSE(core::product_config().product_details.hardware_test);
  EXPECT_EQ(core::application_identifier_for_this_build(), core::kApplicationIdentifier);
  EXPECT_EQ(core::credential_service_name(true), core::kHardwareTestIdentifier);
  EXPECT_NE(core::kHardwareTestIdentifier, core::kApplicationIdentifier);
}

}  // namespace

namespace {

// The audit commands through the hardware-test program's one-call door: its built-in Console
// Admin session passes the access checks, so no sign-in is needed.
TEST(HardwareTestProgram, AuditCommandsThroughTheCallDoor) {
  core_test::TempFolder data("hardware-test-audit");
  EXPECT_EQ(call_program(HARDWARE_TEST_PROGRAM, data.path(), "audit_verify", "{}").out,
            "{\"entries\":1,\"intact\":true,\"broken_at\":null}\n");
  const std::string listed =
      call_program(HARDWARE_TEST_PROGRAM, data.path(), "audit_list", R"({"prefix":"software.","limit":5})").out;
  EXPECT_NE(listed.find("\"action\":\"software.version_changed\""), std::string::npos) << listed;
  const std::string refused =
      call_program(HARDWARE_TEST_PROGRAM, data.path(), "audit_ack_tamper", R"({"reason":"checked the seals"})").err;
  EXPECT_EQ(refused, "There is no tamper warning to acknowledge.\n");
}

}  // namespace
