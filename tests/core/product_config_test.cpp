/*
 * Feeds JSON texts to the configuration parser and checks either the fields it read or the exact
 * message it refused with, down to line and column. The positions depend on a shared layout helper
 * that puts two sections into a fixed frame, so a test replaces one section and still knows where
 * each line falls. The last two tests leave the parser itself and cover its callers: one that ends
 * the process on a bad document, and one that parses once and hands out a shared object.
 */
#include "core/product_config.h"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

// The compiled-in layout: four-space indentation, product_details first.
std::string config_text(const std::string& details, const std::string& server, const std::string& after = "") {
  return "{\n"
         "    \"product_details\": {\n" +
         details +
         "\n    },\n"
         "    \"server\": {\n" +
         server + "\n    }\n}" + after;
}

const std::string kDetails =
    "        \"name\": \"Dravenley Control Console\",\n"
    "        \"version\": \"0.0.4\",\n"
    "        \"stage\": \"ALPHA\",\n"
    "        \"hardware_test\": false";
const std::string kServer =
    "        \"default_url\": \"https://server.dravenley.example\",\n"
    "        \"request_timeout_seconds\": 15,\n"
    "        \"heartbeat_seconds\": 30";

TEST(ProductConfig, CompiledInDocument) {
  auto parsed = parse_product_config(embedded_config_json());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->product_details.name, "Dravenley Control Console");
  EXPECT_EQ(parsed->product_details.version, "0.0.4");
  EXPECT_EQ(parsed->product_details.stage, "ALPHA");
  EXPECT_FALSE(parsed->product_details.hardware_test);
  EXPECT_EQ(parsed->server.default_url, "https://server.dravenley.example");
  EXPECT_EQ(parsed->server.request_timeout_seconds, 15u);
  EXPECT_EQ(parsed->server.heartbeat_seconds, 30u);
  // The sample layout has to be accepted as it stands. Otherwise a refusal further down could come
  // from the frame instead of the member that the case changes.
  EXPECT_EQ(parse_product_config(config_text(kDetails, kServer))->server.heartbeat_seconds, 30u);
}

TEST(ProductConfig, UnknownMembersAreSkipped) {
  // Unknown members appear at the top level, with nested values, and inside both sections. The
  // sections and the server's members also come in another order than the compiled-in one, and
  // whitespace follows the last brace.
  auto parsed = parse_product_config(
      "{\"extra\": {\"deep\": [1, 2, {\"x\": null}]}, \"server\": {\"request_timeout_seconds\": 20, "
      "\"heartbeat_seconds\": 5, \"default_url\": \"https://a.example\", \"proxy\": true}, \"product_details\": "
      "{\"name\": \"N\", \"version\": \"1\", \"stage\": \"S\", \"hardware_test\": true, \"build\": 7}}  \n\t");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_TRUE(parsed->product_details.hardware_test);
  EXPECT_EQ(parsed->server.request_timeout_seconds, 20u);
}

TEST(ProductConfig, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    // The whole message, compared for equality, so wording and position are both fixed.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"text where a number belongs",
       config_text(kDetails, "        \"default_url\": \"https://a\",\n        \"request_timeout_seconds\": \"15\",\n"
                             "        \"heartbeat_seconds\": 30"),
       "invalid type: string \"15\", expected u64 at line 10 column 39"},
      {"negative number",
       config_text(kDetails, "        \"default_url\": \"https://a\",\n        \"request_timeout_seconds\": 15,\n"
                             "        \"heartbeat_seconds\": -30"),
       "invalid value: integer `-30`, expected u64 at line 11 column 32"},
      {"fraction",
       config_text(kDetails, "        \"default_url\": \"https://a\",\n        \"request_timeout_seconds\": 15.5,\n"
                             "        \"heartbeat_seconds\": 30"),
       "invalid type: floating point `15.5`, expected u64 at line 10 column 39"},
      {"whole number written with a point",
       config_text(kDetails, "        \"default_url\": \"https://a\",\n        \"request_timeout_seconds\": 15.0,\n"
                             "        \"heartbeat_seconds\": 30"),
       "invalid type: floating point `15.0`, expected u64 at line 10 column 39"},
      {"text where a flag belongs",
       config_text("        \"name\": \"N\",\n        \"version\": \"1\",\n        \"stage\": \"S\",\n"
                   "        \"hardware_test\": \"false\"",
                   kServer),
       "invalid type: string \"false\", expected a boolean at line 6 column 32"},
      {"null name",
       config_text("        \"name\": null,\n        \"version\": \"1\",\n        \"stage\": \"S\",\n"
                   "        \"hardware_test\": false",
                   kServer),
       "invalid type: null, expected a string at line 3 column 20"},
      {"repeated key",
       config_text(kDetails + ",\n        \"version\": \"2\"", kServer),
       "duplicate field `version` at line 7 column 17"},
      {"missing key",
       config_text("        \"name\": \"N\",\n        \"stage\": \"S\",\n        \"hardware_test\": false", kServer),
       "missing field `version` at line 6 column 5"},
      {"missing section", "{\n    \"product_details\": {\n" + kDetails + "\n    }\n}",
       "missing field `server` at line 8 column 1"},
      {"empty section before the full one", config_text(kDetails, kServer).substr(0, 2) + "    \"server\": {},\n" +
                               config_text(kDetails, kServer).substr(2),
       "missing field `default_url` at line 2 column 16"},
      {"text after the closing brace", config_text(kDetails, kServer, "\n,"), "trailing characters at line 14 column 1"},
      {"second document", config_text(kDetails, kServer, " {}"), "trailing characters at line 13 column 3"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"not an object", "[]", "invalid type: sequence, expected struct ProductConfig at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_product_config(c.text);
    // A text that is wrongly accepted ends the test here, because there is no error to read; a
    // mere difference in wording lets the remaining cases run.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.expected);
  }
}

TEST(ProductConfig, RepeatedSectionIsRefused) {
  const std::string text = "{\"server\": {\"default_url\": \"u\", \"request_timeout_seconds\": 1, \"heartbeat_seconds\": 1},"
                           " \"server\": {}, \"product_details\": {}}";
  // Column 95 is the closing quote of the second "server" key. Its empty value and the empty
  // product_details would be errors too, so the repeat must be noticed before either is read.
  EXPECT_EQ(parse_product_config(text).error(), "duplicate field `server` at line 1 column 95");
}

TEST(ProductConfigDeathTest, InvalidDocumentEndsTheProgram) {
  // The statement runs in a child process, so the exit does not end the test program. The pattern
  // is matched against what the child writes to stderr, hence the escaped dot.
  EXPECT_EXIT(product_config_or_exit("{}"), testing::ExitedWithCode(1),
              "config\\.json is not valid: missing field `product_details` at line 1 column 2");
}

TEST(ProductConfig, TwoCallersAtOnceGetOneParse) {
  // Holds both threads until each has arrived, so that their first calls overlap as closely as
  // possible.
  std::latch start(2);
  const ProductConfig* seen[2] = {nullptr, nullptr};
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    // `k` is captured by value because the loop goes on changing it while the thread runs; each
    // thread then writes only its own slot of `seen`.
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      seen[k] = &product_config();
    });
  }
  // Joining first makes the threads' writes to `seen` visible here without a lock.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(product_config_parses_for_testing(), 1u);
  EXPECT_EQ(seen[0]->product_details.version, "0.0.4");
  // A later call must return the same object and leave the parse count at 1.
  EXPECT_EQ(&product_config(), seen[0]);
  EXPECT_EQ(product_config_parses_for_testing(), 1u);
}

}  // namespace
}  // namespace core
