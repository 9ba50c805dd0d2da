// The canvas bundle from the server: both files downloaded and kept with their hashes, the kept
// pair while the server is away, what does not count as downloaded, the addresses code is taken
// from, and the audit log's record of each new pair.
#include "canvas/bundle.h"

#include <gtest/gtest.h>

#include "audit/log.h"
#include "databackup/digest.h"
#include "station/fixture.h"

namespace {

using nlohmann::json;
using test_server::Answer;

constexpr const char* kScriptPath = "/flow/static/canvas/flow-canvas.js";
constexpr const char* kStylePath = "/flow/static/canvas/flow-canvas.css";

class CanvasBundle : public station_test::StationFixture {
 protected:
  void SetUp() override {
    paired_console();
    settle(station_test::kToken);
  }
  void serve(const std::string& script, const std::string& style) {
    server_.with_organization([&](test_server::Organization& org) {
      org.canvas_bundle["flow-canvas.js"] = script;
      org.canvas_bundle["flow-canvas.css"] = style;
    });
  }
  json fetch() { return json(canvas::fetch_bundle(app_, *store_, clock_)); }
  // The actions and new values of the audit log's canvas bundle entries, oldest first.
  std::vector<json> bundle_entries() {
    std::vector<json> out;
    auto locked = store_->lock();
    auto query = locked->prepare(
        "SELECT new_value, old_value FROM audit_log WHERE action = 'canvas.bundle_changed' ORDER BY seq");
    while (query && query->step().value_or(false))
      out.push_back({{"new", json::parse(query->column_text(0))},
                     {"old", query->column_optional_text(1) ? json::parse(*query->column_optional_text(1)) : json()}});
    return out;
  }
  static json hashes(const std::string& script, const std::string& style) {
    return {{"css", databackup::sha256_hex(style)}, {"js", databackup::sha256_hex(script)}};
  }
};

TEST_F(CanvasBundle, BothFilesAreKeptWithTheirHashesAndEachNewPairIsAudited) {
  serve("  window.canvas = 1;\n", "body{}");
  const json first = fetch();
  EXPECT_EQ(first, (json{{"js", "  window.canvas = 1;\n"}, {"css", "body{}"}, {"saved_at", "2024-06-03T12:00:00Z"},
                         {"offline", false}}));
  // The answer keeps its members in this order.
  EXPECT_EQ(canvas::fetch_bundle(app_, *store_, clock_).begin().key(), "js");
  EXPECT_EQ(cache_row("canvas-bundle-js"), std::make_pair(std::string("  window.canvas = 1;\n"), std::string("2024-06-03T12:00:00Z")));
  EXPECT_EQ(cache_row("canvas-bundle-css")->second, "2024-06-03T12:00:00Z");
  EXPECT_EQ(json::parse(cache_row("canvas-bundle-sha256")->first), hashes("  window.canvas = 1;\n", "body{}"));
  // No console header travels with the files.
  for (const char* path : {kScriptPath, kStylePath}) {
    const auto sent = server_.requests_to(path);
    ASSERT_FALSE(sent.empty()) << path;
    EXPECT_FALSE(sent.back().header("X-Device-Token")) << path;
    EXPECT_FALSE(sent.back().header("X-Operator-Id")) << path;
  }

  // The same pair again is no new bundle; a changed one is, with the hashes it replaced.
  ASSERT_EQ(bundle_entries().size(), 1u);
  serve("window.canvas = 2;", "body{}");
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(fetch()["saved_at"], "2024-06-03T12:00:05Z");
  const auto entries = bundle_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (json{{"new", hashes("  window.canvas = 1;\n", "body{}")}, {"old", nullptr}}));
  EXPECT_EQ(entries[1], (json{{"new", hashes("window.canvas = 2;", "body{}")}, {"old", hashes("  window.canvas = 1;\n", "body{}")}}));
}

TEST_F(CanvasBundle, WhatDoesNotCountAsDownloadedLeavesTheKeptPair) {
  EXPECT_EQ(fetch(), json()) << "nothing kept, nothing downloaded";
  serve("one();", "a{}");
  ASSERT_EQ(fetch()["offline"], false);
  const json kept = {{"js", "one();"}, {"css", "a{}"}, {"saved_at", "2024-06-03T12:00:00Z"}, {"offline", true}};
  clock_.advance(std::chrono::seconds(60));
  serve("two();", "b{}");
  struct Case {
    const char* name;
    const char* path;
    Answer answer;
  };
  const Case cases[] = {
      {"the style sheet missing", kStylePath, Answer::html(404)},
      {"a blank script", kScriptPath, Answer::json_text(200, " \n\t ")},
      {"a server error", kScriptPath, Answer::html(500)},
      {"no answer", kStylePath, Answer::closed()},
      {"a script too large", kScriptPath, Answer::json_text(200, std::string(canvas::kBundleFileLimit + 1, 'x'))},
      {"a script that is not UTF-8", kScriptPath, Answer::json_text(200, "\xff\xfe\xc0\x80")},
      {"a style sheet that is not UTF-8", kStylePath, Answer::json_text(200, "a{}\xc0\x80")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every request of the path gets the answer (a client may try a dropped connection again).
    server_.script("GET", c.path, c.answer, 0);
    EXPECT_EQ(fetch(), kept);
    server_.clear_scripts();
  }
  EXPECT_EQ(cache_row("canvas-bundle-js")->first, "one();");
  EXPECT_EQ(bundle_entries().size(), 1u);
}

TEST_F(CanvasBundle, CodeComesOnlyFromThePairedServerOverHttpsOrFromThisPc) {
  serve("one();", "a{}");
  // Plain http to another machine: nothing is asked; an unpaired console asks nothing either.
  settle(station_test::kToken, "http://192.0.2.10:8080");
  server_.clear_requests();
  EXPECT_EQ(fetch(), json());
  settle(std::nullopt);
  EXPECT_EQ(fetch(), json());
  EXPECT_TRUE(server_.requests().empty());
  // The server this console is paired with, on this PC.
  settle(station_test::kToken);
  EXPECT_EQ(fetch()["offline"], false);
}

TEST_F(CanvasBundle, AKeptPairThatNoLongerMatchesItsHashesDoesNotRun) {
  serve("one();", "a{}");
  ASSERT_EQ(fetch()["offline"], false);
  put_cache("canvas-bundle-js", "evil();", "2024-06-03T12:00:00Z");
  settle(station_test::kToken, station_test::down_url());
  EXPECT_EQ(fetch(), json());
}

}  // namespace
