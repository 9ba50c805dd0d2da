/*
 * Checks the console's commands at two levels: most cases call a command's function directly,
 * while those that need a kernel::Dispatcher build States and an EventHub first and send JSON
 * arguments through it. Settings are proved by reading them back from disk, either through
 * StationConfig::load or as the raw bytes of the settings file, so a refusal can be shown to have
 * changed nothing. The tables of typed addresses pair each input with its expected origin, or with
 * null for a refusal. Both halves of the file share one namespace and one suite, so a test name
 * may be used only once across them.
 */
#include "app/console_commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/commands.h"
#include "util/base64.h"

namespace console_commands {
namespace {

// Unwraps a QR data URL to its SVG text. The prefix check is an EXPECT because ASSERT cannot be
// used in a function that returns a value. Text that is not base64 comes back as an empty string,
// so the caller's searches then fail instead of the helper stopping the test.
std::string svg_of(const std::string& data_url) {
  const std::string prefix = "data:image/svg+xml;base64,";
  EXPECT_EQ(data_url.rfind(prefix, 0), 0u);
  return util::base64_decode(data_url.substr(prefix.size())).value_or("");
}

// The comparison is on the dumped text because the order counts: a plain nlohmann::json object
// sorts its keys and would put "hardware_test" first.
TEST(ConsoleCommands, AppInfoGivesTheProductFactsInOrder) {
  EXPECT_EQ(app_info().dump(),
            R"({"name":"Dravenley Control Console","version":"0.0.4","stage":"ALPHA","hardware_test":false})");
}

TEST(ConsoleCommands, QrImageOfAbcIs29ModulesOf7Pixels) {
  auto url = qr_image(" abc\n");
  ASSERT_TRUE(url) << url.error();
  const std::string svg = svg_of(*url);
  EXPECT_NE(svg.find("<?xml version=\"1.0\" standalone=\"yes\"?>"), std::string::npos);
  // Three letters fit version 1, which has 21 modules a side. With 4 quiet modules at each edge
  // that makes 29, and 29 * 7 pixels = 203.
  EXPECT_NE(svg.find("width=\"203\" height=\"203\" viewBox=\"0 0 203 203\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  // The top-left finder pattern starts at the quiet zone: module (4, 4), 7 pixels each.
  EXPECT_NE(svg.find("M28,28h7v7h-7z"), std::string::npos);
  // Nothing is drawn inside the quiet zone.
  std::smatch m;
  std::string rest = svg;
  // Walks every "M x,y h" in the path, which is where a drawn run starts. The matches point into
  // `rest`, so both numbers must be read before `rest` is cut down to what follows the match.
  while (std::regex_search(rest, m, std::regex(R"(M(\d+),(\d+)h)"))) {
    EXPECT_GE(std::stoi(m[1]), 28);
    // The right quiet zone begins at 203 - 28 = 175. The last of the 21 modules starts at 28 + 20
    // * 7 = 168, so a correct run stays below the limit.
    EXPECT_LT(std::stoi(m[1]), 203 - 28);
    EXPECT_GE(std::stoi(m[2]), 28);
    rest = m.suffix();
  }
}

TEST(ConsoleCommands, QrImageRefusals) {
  // U+3000 is the ideographic space, so the trimming has to know Unicode white space and not just
  // the ASCII kind.
  EXPECT_EQ(qr_image(" \t\u3000").error(), "Nothing to put in the QR.");
  // Lower-case letters need byte mode, which holds at most 2953 bytes at version 40, so 3000
  // cannot fit at any error correction level.
  EXPECT_EQ(qr_image(std::string(3000, 'x')).error(), "data too long");  // the encoder's own words
  // A large version needs fewer pixels per module, but never fewer than one.
  auto big = qr_image(std::string(7000, '7'));
  // Digits pack tighter than letters. Version 40 holds 7089 of them at the lowest error correction
  // level but only 5596 at the next, so this passes only while the encoder may go down to the
  // lowest.
  ASSERT_TRUE(big) << big.error();
  EXPECT_NE(svg_of(*big).find("width=\"185\""), std::string::npos);  // version 40: 177 + 8 modules
}

TEST(ConsoleCommands, QrImageThroughTheDispatcher) {
  kernel::States states;
  kernel::EventHub events;
  kernel::Dispatcher dispatcher(states, events, 1, 1);
  EXPECT_TRUE(app::register_commands(dispatcher).has_value());
  // A missing argument and one of the wrong type get different sentences, and the second quotes
  // the value it was given. Neither is the command's own "Nothing to put in the QR."
  EXPECT_EQ(dispatcher.call("qr_image", nlohmann::json::object()).sentence,
            "The console was not given \"text\", which this needs.");
  EXPECT_EQ(dispatcher.call("qr_image", {{"text", 12}}).sentence,
            "The console was given \"text\" as the number 12, but it needs text.");
}

}  // namespace
}  // namespace console_commands

#include <filesystem>

#include "core/station_config.h"
#include "core/temp_folder.h"
#include "core/test_app.h"
#include "kernel/app.h"

namespace console_commands {
namespace {

// Calls server_origin alone, with no settings involved. An address without a scheme gets https,
// and only scheme, host and a port other than the scheme's default survive: 443 goes after https
// and 80 after http, while 8080 stays.
TEST(ConsoleCommands, ServerOrigins) {
  const std::string refused = "Enter a valid server address, for example https://server.dravenley.example.";
  struct Case {
    const char* typed;
    const char* origin;  // null: refused
  } cases[] = {
      {"weigh.example.com/", "https://weigh.example.com"},
      {"  weigh.example.com//  ", "https://weigh.example.com"},
      {"http://weigh.example.com:8080/api/v1?x=1#y", "http://weigh.example.com:8080"},
      {"https://weigh.example.com:443/x", "https://weigh.example.com"},
      {"http://weigh.example.com:80", "http://weigh.example.com"},
      {"https://Weigh.Example.COM", "https://weigh.example.com"},
      {"bücher.example", "https://xn--bcher-kva.example"},
      {"10.0.0.7:9000", "https://10.0.0.7:9000"},
      // A scheme in capitals is no scheme: "https://HTTP://weigh..." is the host "http" with an empty port.
      {"HTTP://weigh.example.com", "https://http"},
      {"[::1]:8443", "https://[::1]:8443"},
      {"-bad-.example", "https://-bad-.example"},  // hyphens are not checked in a URL's host
      {"   ", nullptr},
      {"///", nullptr},
      {"https://", "https://https"},  // the slashes go first, so "https:" is taken as a host
      {"weigh example", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto origin = server_origin(c.typed);
    // The streamed origin.error() and *origin are evaluated only when their assertion fails, which
    // is when that side of the result exists.
    if (c.origin) {
      ASSERT_TRUE(origin) << origin.error();
      EXPECT_EQ(*origin, c.origin);
    } else {
      ASSERT_FALSE(origin) << *origin;
      EXPECT_EQ(origin.error(), refused);
    }
  }
}

// Comparing the whole file fixes its layout too: the key order, two-space indents, unset values
// written as null and no newline at the end. A new setting therefore has to be added here as well.
TEST(ConsoleCommands, SetServerStoresTheOriginInTheSettingsFile) {
  core_test::TestApp app;
  app.register_key_store(core::KeyStoreKind::file);
  auto stored = set_server(app, "http://weigh.example.com:8080/path");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "http://weigh.example.com:8080");
  EXPECT_EQ(core_test::read_bytes(app.settings_file()),
            "{\n  \"server\": \"http://weigh.example.com:8080\",\n  \"keystore\": null,\n  \"devices\": null,\n  \"last_device\": null,\n"
            "  \"weighbridge\": {\n    \"cameras\": []\n  },\n  \"station_stage\": null\n}");
  // A refused address changes nothing.
  EXPECT_FALSE(set_server(app, " "));
  EXPECT_EQ(core::StationConfig::load(app).server, "http://weigh.example.com:8080");
}

// set_server as the screens call it: the typed address read as the WHATWG URL Standard reads a URL.
TEST(ConsoleCommands, SetServerReadsTheAddressAsTheUrlStandard) {
  // Declared first and so destroyed last, after the States and the App that work in its config and
  // data folders.
  core_test::TestApp files;
  kernel::States states;
  kernel::EventHub events;
  states.manage(std::make_shared<core::KeyStore>(files.register_key_store(core::KeyStoreKind::file)));
  states.manage(std::make_shared<kernel::App>(states, files.root() / "config", files.root() / "data"));
  kernel::Dispatcher dispatcher(states, events, 1, 1);
  register_all(dispatcher);
  const core::AppHandle& app = states.get<kernel::App>();
  const std::string refused = "Enter a valid server address, for example https://server.dravenley.example.";
  struct Case {
    const char* typed;
    const char* stored;  // null: refused, and the stored address stays
  } cases[] = {
      // A host that ends in a number is an IPv4 address or no host.
      {"999.1.1.1", nullptr},
      {"1.2.3.4.5", nullptr},
      {"https://foo.1", nullptr},
      {"4294967296", nullptr},
      {"0x7f.1", "https://127.0.0.1"},
      {"127.1:8080", "https://127.0.0.1:8080"},
      {"1.2.3.4.", "https://1.2.3.4"},
      // A backslash is a slash; C0 controls and spaces at the ends go, tabs and newlines anywhere.
      {"example.com\\path", "https://example.com"},
      {"example.com / ", "https://example.com"},
      {"exam\tple.com\n", "https://example.com"},
      // Hyphens, empty labels and a backtick pass in a URL's host; the forbidden code points do not.
      {"gate-.example", "https://gate-.example"},
      {"ab--cd.example", "https://ab--cd.example"},
      {"a..b", "https://a..b"},
      {"a`b.example", "https://a`b.example"},
      {"ex%41mple.com", "https://example.com"},
      {"a%25b.example", nullptr},
      {"a^b.example", nullptr},
      // IPv6 in its shortest form.
      {"[::ffff:127.0.0.1]", "https://[::ffff:7f00:1]"},
      {"[1:0:0:2::3:0]:8443", "https://[1::2:0:0:3:0]:8443"},
      {"http://[0:0:0:0:0:0:0:1]:80", "http://[::1]"},
      {"[::1", nullptr},
      // Ports: 0 to 65535, the scheme's default left out; userinfo, path, query and fragment dropped.
      {"weigh.example.com:0", "https://weigh.example.com:0"},
      {"weigh.example.com:065535", "https://weigh.example.com:65535"},
      {"weigh.example.com:65536", nullptr},
      {"http://weigh.example.com:443", "http://weigh.example.com:443"},
      {"user:pw@weigh.example.com:8443/x?y#z", "https://weigh.example.com:8443"},
      {"@weigh.example.com", "https://weigh.example.com"},
  };
  std::string last = "unset";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto answer = dispatcher.call("set_server", {{"server", c.typed}});
    if (c.stored) {
      EXPECT_EQ(answer.as_json(), nlohmann::json(c.stored).dump());
      // An accepted but different origin sets "wrong", so the comparison with the stored server
      // below fails too.
      if (answer.ok) last = answer.json == nlohmann::json(c.stored).dump() ? c.stored : "wrong";
    } else {
      EXPECT_FALSE(answer.ok) << answer.json;
      EXPECT_EQ(answer.sentence, refused);
    }
    EXPECT_EQ(core::StationConfig::load(app).server.value_or("unset"), last);
  }
}

TEST(ConsoleCommands, ToolsAndStage) {
  core_test::TestApp app;
  app.register_key_store(core::KeyStoreKind::file);
  const std::vector<std::string> all = {"vehicle", "weighment", "prep", "refinery"};
  EXPECT_EQ(console_tools(app), all);

  // The answer follows the order of `all`, not the order given; the repeated "vehicle" counts once
  // and the unknown "scanner" is dropped.
  auto stored = save_console_tools(app, {"refinery", "vehicle", "scanner", "vehicle"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<std::string>{"vehicle", "refinery"}));
  EXPECT_EQ(console_tools(app), *stored);

  const std::string before = core_test::read_bytes(app.settings_file());
  // Dropping unknown names leaves the first list as empty as the second, so both meet the same
  // refusal.
  for (const auto& unknown : {std::vector<std::string>{"scanner"}, std::vector<std::string>{}}) {
    auto refused = save_console_tools(app, unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Choose at least one tool for this console.");
  }
  EXPECT_EQ(core_test::read_bytes(app.settings_file()), before);
  // Reading is more lenient than saving: a list with no known tool in it offers all of them
  // instead of failing.
  EXPECT_EQ(offered_tools(std::vector<std::string>{"scanner"}), all);

  ASSERT_TRUE(save_station_stage(app, std::string("  Drying \n")));
  EXPECT_EQ(station_stage(app), "Drying");
  // White space alone trims to nothing and clears the stage. "Sorting" is saved below so that the
  // nullopt has something to clear.
  ASSERT_TRUE(save_station_stage(app, std::string(" \t ")));
  EXPECT_EQ(station_stage(app), std::nullopt);
  ASSERT_TRUE(save_station_stage(app, std::string("Sorting")));
  ASSERT_TRUE(save_station_stage(app, std::nullopt));
  EXPECT_EQ(station_stage(app), std::nullopt);
}

// Of seven entries only a.zip and b.Zip qualify, as letter case is ignored in both the name and
// the wanted extension. To std::filesystem ".zip" is a name without an extension, and that of
// c.zip.part is ".part".
TEST(ConsoleCommands, ListFilesByExtensionNewestFirst) {
  core_test::TempFolder folder("exports");
  namespace fs = std::filesystem;
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, std::string bytes, int age_seconds) {
    core_test::write_bytes(folder / name, bytes);
    // Must follow the write, which would otherwise set the time back to the present. All ages
    // count from one `now`, so the order does not depend on how fast the test runs.
    fs::last_write_time(folder / name, now - std::chrono::seconds(age_seconds));
  };
  make("a.zip", "aa", 30);
  make("b.Zip", "bbbb", 10);
  make(".zip", "x", 5);
  make("c.zip.part", "x", 5);
  make("d.csv", "x", 5);
  fs::create_directory(folder / "e.zip");
  // The link leads to a regular file, so a check that follows links would list it.
  fs::create_symlink(folder / "a.zip", folder / "f.zip");

  auto listed = list_files(folder.path(), "ZIP");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u) << listed->dump();
  EXPECT_EQ((*listed)[0]["name"], "b.Zip");
  EXPECT_EQ((*listed)[0]["size"], 4u);
  EXPECT_EQ((*listed)[1]["name"], "a.zip");
  const std::string modified = (*listed)[0]["modified"];
  // The time must end in a numeric offset such as +05:30, whose sign is the sixth character from
  // the end; a closing "Z" fails. 25 is the 19 characters of a date and time to the second plus
  // those 6.
  EXPECT_TRUE(modified.size() >= 25 && (modified[modified.size() - 6] == '+' || modified[modified.size() - 6] == '-'))
      << modified;

  auto missing = list_files(folder / "nowhere", "zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The export folder could not be read.");
}

// Asking for the paths creates the storage folder but not the "orgs" folder below it, although the
// "files" path names a place inside that one.
TEST(ConsoleCommands, StoragePaths) {
  core_test::TestApp app;
  auto paths = storage_paths(app);
  ASSERT_TRUE(paths) << paths.error();
  const auto data = app.root() / "data";
  EXPECT_EQ((*paths)["database"], (data / "console.sqlite").string());
  EXPECT_EQ((*paths)["files"], (data / "storage" / "orgs" / "unknown").string());
  EXPECT_TRUE(std::filesystem::is_directory(data / "storage"));
  EXPECT_FALSE(std::filesystem::exists(data / "storage" / "orgs"));
}

}  // namespace
}  // namespace console_commands
