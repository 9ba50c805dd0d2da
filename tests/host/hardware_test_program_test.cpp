// The hardware-test program: the same sources as the console with its own compiled-in
// configuration ("hardware_test": true) and its own application identifier.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/key_store.h"
#include "core/product_config.h"
#include "core/temp_folder.h"

namespace {

// `program` is a quoted path, or a command line that ends in one.
std::string answer_of(const std::string& program, const std::string& args) {
  const std::string command = program + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(HardwareTestProgram, CarriesItsOwnConfiguration) {
  EXPECT_EQ(answer_of(std::string("'") + HARDWARE_TEST_PROGRAM + "'", "--call app_info '{}'"),
            "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":true}\n");
  EXPECT_EQ(answer_of(std::string("'") + CONSOLE_PROGRAM + "'", "--call app_info '{}'"),
            "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":false}\n");
}

// Without --data-dir each program keeps its folders under its own identifier.
TEST(HardwareTestProgram, KeepsItsFoldersApartFromTheConsoles) {
  core_test::TempFolder home("hardware-test-home");
  const std::string env = "env -u DRAVENLEY_DATA_DIR XDG_DATA_HOME='" + (home.path() / "data").string() +
                          "' XDG_CONFIG_HOME='" + (home.path() / "config").string() + "' ";
  EXPECT_FALSE(answer_of(env + "'" + HARDWARE_TEST_PROGRAM + "'", "--call app_info '{}'").empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "com.brevant.dravenley-hardware-test" / "console.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "com.brevant.dravenley-control-console"));
  EXPECT_FALSE(answer_of(env + "'" + CONSOLE_PROGRAM + "'", "--call app_info '{}'").empty());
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
  const std::string program = std::string("'") + HARDWARE_TEST_PROGRAM + "' --data-dir '" + data.path().string() + "'";
  EXPECT_EQ(answer_of(program, "--call audit_verify '{}'"), "{\"entries\":1,\"intact\":true,\"broken_at\":null}\n");
  const std::string listed = answer_of(program, "--call audit_list '{\"prefix\":\"software.\",\"limit\":5}'");
  EXPECT_NE(listed.find("\"action\":\"software.version_changed\""), std::string::npos) << listed;
  const std::string refused =
      answer_of(program + " --call audit_ack_tamper '{\"reason\":\"checked the seals\"}' 2>&1 >/dev/null; echo", "");
  EXPECT_EQ(refused, "There is no tamper warning to acknowledge.\n\n");
}

}  // namespace
