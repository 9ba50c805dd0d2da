// The real program's bridge door: the ready line, one invoke over HTTP, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

TEST(Serve, PrintsItsAddressAnswersAndStopsOnSigterm) {
  core_test::TempFolder data("serve-test");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();

  const auto [status, body] = served.post("app_info", "{}");
  ASSERT_NE(status, 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"name":"Dravenley Control Console","version":"0.0.4","stage":"ALPHA","hardware_test":false})");

  const auto stopped = served.stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(WIFEXITED(*stopped));
  EXPECT_EQ(WEXITSTATUS(*stopped), 0);
}

}  // namespace
