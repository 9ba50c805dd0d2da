/*
 * Checks app_info and qr_image by calling them directly, then qr_image again through a dispatcher
 * set up by register_commands. A successful qr_image gives a data URL, which svg_of turns back
 * into SVG text so that sizes and path coordinates can be searched.
 */
#include "lib/console_commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "lib/commands.h"
#include "util/base64.h"

namespace console_commands {
namespace {

// A failed decode gives an empty string, so the searches in the caller fail as ordinary
// expectations.
std::string svg_of(const std::string& data_url) {
  const std::string prefix = "data:image/svg+xml;base64,";
  EXPECT_EQ(data_url.rfind(prefix, 0), 0u);
  return util::base64_decode(data_url.substr(prefix.size())).value_or("");
}

TEST(ConsoleCommands, AppInfoGivesTheProductFactsInOrder) {
  EXPECT_EQ(app_info().dump(),
            R"({"name":"Dravenley Control Console","version":"0.0.4","stage":"ALPHA","hardware_test":false})");
}

TEST(ConsoleCommands, QrImageOfAbcIs29ModulesOf7Pixels) {
  auto url = qr_image(" abc\n");
  ASSERT_TRUE(url) << url.error();
  const std::string svg = svg_of(*url);
  EXPECT_NE(svg.find("<?xml version=\"1.0\" standalone=\"yes\"?>"), std::string::npos);
  // 21 modules plus a quiet zone of 4 on each side make 29, and 29 * 7 = 203 pixels.
  EXPECT_NE(svg.find("width=\"203\" height=\"203\" viewBox=\"0 0 203 203\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  // The top-left finder pattern starts at the quiet zone: module (4, 4), 7 pixels each.
  EXPECT_NE(svg.find("M28,28h7v7h-7z"), std::string::npos);
  // Nothing is drawn inside the quiet zone.
  std::smatch m;
  std::string rest = svg;
  // Visits the start of each path piece in turn by cutting off what has already matched. The quiet
  // zone is 4 * 7 = 28 pixels wide.
  while (std::regex_search(rest, m, std::regex(R"(M(\d+),(\d+)h)"))) {
    EXPECT_GE(std::stoi(m[1]), 28);
    EXPECT_LT(std::stoi(m[1]), 203 - 28);
    EXPECT_GE(std::stoi(m[2]), 28);
    rest = m.suffix();
  }
}

TEST(ConsoleCommands, QrImageRefusals) {
  // U+3000, the ideographic space, counts as blank too.
  EXPECT_EQ(qr_image(" \t\u3000").error(), "Nothing to put in the QR.");
  // The largest QR code holds 2953 bytes, but up to 7089 digits, so 3000 letters fail where the
  // 7000 digits below fit.
  EXPECT_EQ(qr_image(std::string(3000, 'x')).error(), "data too long");
  // A large version needs fewer pixels per module, but never fewer than one.
  auto big = qr_image(std::string(7000, '7'));
  ASSERT_TRUE(big) << big.error();
  EXPECT_NE(svg_of(*big).find("width=\"185\""), std::string::npos);  // version 40: 177 + 8 modules
}

TEST(ConsoleCommands, QrImageThroughTheDispatcher) {
  lib::States states;
  lib::EventHub events;
  lib::Dispatcher dispatcher(states, events, 1, 1);
  lib::register_commands(dispatcher);
  // Both calls fail while the argument is read, before there is a text to encode.
  EXPECT_EQ(dispatcher.call("qr_image", nlohmann::json::object()).sentence,
            "invalid args `text` for command `qr_image`: command qr_image missing required key text");
  EXPECT_EQ(dispatcher.call("qr_image", {{"text", 12}}).sentence,
            "invalid args `text` for command `qr_image`: invalid type: integer `12`, expected a string");
}

}  // namespace
}  // namespace console_commands
