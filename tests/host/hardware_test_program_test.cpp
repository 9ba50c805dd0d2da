// The hardware-test program: the same sources as the console with its own compiled-in
// configuration ("hardware_test": true) and its own application identifier.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/key_store.h"
#include "core/product_config.h"

namespace {

std::string answer_of(const char* program, const std::string& args) {
  const std::string command = std::string("'") + program + "' " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(HardwareTestProgram, CarriesItsOwnConfiguration) {
  EXPECT_EQ(answer_of(HARDWARE_TEST_PROGRAM, "--call app_info '{}'"),
            "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":true}\n");
  EXPECT_EQ(answer_of(CONSOLE_PROGRAM, "--call app_info '{}'"),
            "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":false}\n");
}

TEST(HardwareTestProgram, IdentifiersOfTheTwoBuilds) {
  // The tests link the console's configuration.
  ASSERT_FALSE(core::product_config().product_details.hardware_test);
  EXPECT_EQ(core::application_identifier_for_this_build(), core::kApplicationIdentifier);
  EXPECT_EQ(core::credential_service_name(true), core::kHardwareTestIdentifier);
  EXPECT_NE(core::kHardwareTestIdentifier, core::kApplicationIdentifier);
}

}  // namespace
