// The compiled-in pages on the real program's bridge: the same table, the shim put first into the
// page, the media types, and no content policy.
#include "host/bridge_front_end.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/temp_folder.h"
#include "host/asset_table.h"
#include "host/program_driver.h"

namespace {

// Takes a path relative to ui/ without a leading slash, and gives an empty string if the file
// cannot be opened.
std::string ui_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(CONSOLE_SOURCE_DIR) / "ui" / relative, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(BridgeFrontEnd, PutsTheShimFirstIntoThePagesHead) {
  const std::string tag = "<script src=\"/.console/bridge-shim.js\"></script>";
  // The tag goes right after the end of the opening head tag, whatever its case or attributes, so
  // the shim runs before any script in the head. <header> must not be taken for <head>, and a page
  // without a head, even an empty one, gets the tag at its very start.
  struct Case {
    std::string html, expected;
  } cases[] = {
      {"<html><head><title>x</title></head></html>", "<html><head>" + tag + "<title>x</title></head></html>"},
      {"<HTML><HEAD lang=\"en\">\n<meta>", "<HTML><HEAD lang=\"en\">" + tag + "\n<meta>"},
      {"<body><header>top</header></body>", tag + "<body><header>top</header></body>"},
      {"<header></header><head><script>", "<header></header><head>" + tag + "<script>"},
      {"", tag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(host::with_bridge_shim(c.html), c.expected);
  }
}

TEST(BridgeFrontEnd, ServesTheTableTheShimAndNoContentPolicy) {
  if (host::assets::table().empty()) GTEST_SKIP() << "built without the front end (CONSOLE_UI=OFF)";
  // Declared before the program, so it is destroyed after it and the data folder outlasts the
  // program using it.
  core_test::TempFolder data("bridge-front-end");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();
  httplib::Client client("127.0.0.1", served.port());

  // What every page path must answer: the source file with the shim put in, not the bare bytes the
  // table holds.
  const std::string page = host::with_bridge_shim(ui_file("index.html"));
  struct Case {
    std::string path, media_type, body;
  } cases[] = {
      {"/", "text/html", page},
      {"/?token=" + served.token(), "text/html", page},
      {"/settings", "text/html", page},
      {"/index.html", "text/html", page},
      {"/main.js", "text/javascript", ui_file("main.js")},
      {"/assets/icons/bell.svg", "image/svg+xml", ui_file("assets/icons/bell.svg")},
      {"/assets/fonts/sora.woff2", "font/woff2", ui_file("assets/fonts/sora.woff2")},
      {"/assets/audio/notification-tone.mp3", "audio/mpeg", ui_file("assets/audio/notification-tone.mp3")},
      {"/.console/bridge-shim.js", "text/javascript", std::string(host::assets::bridge_shim_js())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The client offers compression on purpose: the answer must still come plain, without a
    // Content-Encoding header.
    auto res = client.Get(c.path.c_str(), {{"Accept-Encoding", "gzip, br"}});
    // A result without a response is false, and reading through it would be invalid, so this has
    // to stop the test.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Compared whole, so even an added charset would fail.
    EXPECT_EQ(res->get_header_value("Content-Type"), c.media_type);
    EXPECT_FALSE(res->has_header("Content-Security-Policy"));
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->body, c.body);
  }

  // The event stream and the commands stay the bridge's.
  auto events = client.Get("/events");
  ASSERT_TRUE(events);
  // An unknown path would get the page with 200, so a 401 shows that /events is still answered by
  // the bridge and not by the assets.
  EXPECT_EQ(events->status, 401);
  EXPECT_EQ(served.post("app_info").first, 200);
}

TEST(BridgeFrontEnd, RevealNeedsTheTokenAndAnAbsolutePath) {
  core_test::TempFolder data("bridge-reveal");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();
  httplib::Client client("127.0.0.1", served.port());

  // The path is absolute, so only the missing token can explain the refusal.
  auto anonymous = client.Post("/reveal", R"({"path":"/tmp/x"})", "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  const httplib::Headers token{{"Authorization", "Bearer " + served.token()}};
  // Each body fails at a different point: a relative path, a folder that does not exist, a missing
  // "path" name, and text that is not JSON, which is answered like the missing name. The answers
  // are JSON strings, so their quotes are part of the comparison. No case names a file that could
  // be shown, so the test opens nothing on the machine running it.
  struct Case {
    std::string body, answer;
  } cases[] = {
      {R"({"path":"exports/x.zip"})", R"("That file could not be shown: its path is not absolute.")"},
      {R"({"path":"/no/such/folder/x.zip"})", R"("That file's folder does not exist.")"},
      {R"({"file":"/tmp/x"})", R"("The file to show was not named.")"},
      {"not json", R"("The file to show was not named.")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = client.Post("/reveal", token, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, c.answer);
  }
}

}  // namespace
