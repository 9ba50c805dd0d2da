// The real program's bridge door: the ready line, one invoke over HTTP, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "util/base64.h"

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

// A document picked on the Vehicle Entry screen, over 10 MiB: the console's own sentence answers,
// whichever door the check comes through; so does one whose text is no Base64 at all.
TEST(Serve, ADocumentCheckAnswersWithTheDocumentsOwnSentences) {
  core_test::TempFolder data("serve-test");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();

  const std::string twelve_mb = "%PDF-1.7\n" + std::string(12 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    std::string data_url;
    std::string sentence;
  } cases[] = {
      {"a 12 MB PDF", "data:application/pdf;base64," + util::base64_encode(twelve_mb),
       R"("scan.pdf is larger than 10 MB.")"},
      {"no Base64", "data:," + std::string(13'981'016, '!'), R"("scan.pdf could not be read. Attach it again.")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json args = {{"name", "scan.pdf"}, {"dataUrl", c.data_url}};
    const auto [status, body] = served.post("check_vehicle_document", args.dump());
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, c.sentence);
  }
  EXPECT_EQ(served.stop().value_or(-1), 0);
}

}  // namespace
