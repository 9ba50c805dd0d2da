// The compiled-in front end: the table holds exactly ui/'s files, each decompressing to its bytes,
// and a request of the page is answered by the table's rules.
#include "host/asset_table.h"
#include "host/camera_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace assets = host::assets;

// The expected bytes are read from the source tree when the test runs, while the table was fixed
// at build time, so a page edited without a rebuild shows up as a mismatch.
const fs::path kUi = fs::path(CONSOLE_SOURCE_DIR) / "ui";

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string
// instead of an error, so it surfaces as a failed comparison in the caller.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(AssetTable, HoldsExactlyTheFrontEndsFilesEachDecompressingToItsBytes) {
  if (assets::table().empty()) GTEST_SKIP() << "built without the front end (CONSOLE_UI=OFF)";
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(kUi)) {
    // Keys are paths below ui/ with a leading slash and forward slashes on every platform:
    // ui/assets/icons/bell.svg becomes /assets/icons/bell.svg. Folders are passed over because the
    // table holds files only.
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), kUi).generic_string());
  }
  std::set<std::string> keys;
  // Collects the addresses of the compressed data, not its contents: two assets count as one here
  // only if they point at the same stored bytes.
  std::set<const unsigned char*> streams;
  for (const auto& asset : assets::table()) {
    keys.insert(std::string(asset.key));
    streams.insert(asset.stored.data());
    auto bytes = assets::decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    // The leading slash has to go before joining, since appending an absolute path to kUi would
    // replace kUi altogether.
    EXPECT_EQ(*bytes, file_bytes(kUi / std::string(asset.key).substr(1))) << asset.key;
  }
  // Comparing whole sets catches both a file the table lacks and a key with no file behind it.
  EXPECT_EQ(keys, on_disk);
  // A fixed count notices a file that vanishes from ui/ and the table together, which the
  // comparison above would let pass. It has to change whenever a file is added or removed.
  EXPECT_EQ(keys.size(), 210u);
  // Equal files share one stream: the fonts the canvas serves again, the icons drawn twice.
  EXPECT_LT(streams.size(), keys.size());
  EXPECT_EQ(assets::find("/flow/static/fonts/sora.woff2")->stored.data(),
            assets::find("/assets/fonts/sora.woff2")->stored.data());
  EXPECT_TRUE(std::is_sorted(assets::table().begin(), assets::table().end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
}

TEST(AssetTable, ADamagedStreamDecompressesToNothing) {
  static const unsigned char kNotBrotli[] = {0x1b, 0x2a, 0xff, 0x00, 0x13};
  // This half needs no compiled-in page, so it runs before the skip below and is checked in builds
  // without the front end too.
  const assets::Asset damaged{"/damaged.js", kNotBrotli, 10};
  EXPECT_FALSE(assets::decompress(damaged).has_value());
  const assets::Asset* page = assets::find("/index.html");
  if (page == nullptr) GTEST_SKIP() << "built without the front end (CONSOLE_UI=OFF)";
  // Half the stream with the full size still declared: decompressing must report failure and not
  // hand back the part of the page it managed to read.
  const assets::Asset cut{page->key, page->stored.first(page->stored.size() / 2), page->size};
  EXPECT_FALSE(assets::decompress(cut).has_value());
}

TEST(AssetTable, AnswersEveryPathByTheTablesRules) {
  if (assets::table().empty()) GTEST_SKIP() << "built without the front end (CONSOLE_UI=OFF)";
  const std::string page = file_bytes(kUi / "index.html");
  // A path matches its key after percent-decoding, so %2E and %2F work like a dot and a slash, and
  // a trailing slash is ignored. Whatever matches no key, such as /settings, a missing .png or a
  // path ending in a bare percent sign, gets index.html and not an error, which lets the page
  // handle its own addresses.
  struct Case {
    std::string path, key, media_type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/settings/", "/index.html", "text/html"},
      {"/no/such/file.png", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/main.js", "/main.js", "text/javascript"},
      {"/main.js/", "/main.js", "text/javascript"},
      {"/dravenley/core.js", "/dravenley/core.js", "text/javascript"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/assets/icons/bell.svg", "/assets/icons/bell.svg", "image/svg+xml"},
      {"/assets/icons/bell%2Esvg", "/assets/icons/bell.svg", "image/svg+xml"},
      {"/assets%2Ficons%2Fbell.svg", "/assets/icons/bell.svg", "image/svg+xml"},
      {"/assets/icons/bell.svg%", "/index.html", "text/html"},
      {"/assets/ui-icons/sort-asc-icons-ui.svg", "/assets/ui-icons/sort-asc-icons-ui.svg", "image/svg+xml"},
      {"/assets/fonts/kalam-700.woff2", "/assets/fonts/kalam-700.woff2", "font/woff2"},
      {"/assets/audio/notification-tone.mp3", "/assets/audio/notification-tone.mp3", "audio/mpeg"},
      {"/vendor/flow-canvas/flow-canvas.js", "/vendor/flow-canvas/flow-canvas.js", "text/javascript"},
      {"/../../etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = assets::serve(c.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->media_type, c.media_type);
    // The expected bytes come from the file of the expected key, so a right key with another
    // file's content still fails.
    EXPECT_EQ(served->body, file_bytes(kUi / c.key.substr(1)));
  }
  EXPECT_EQ(assets::serve("/settings")->body, page);
}

TEST(AssetTable, TypesByContentForMp3AndWoff2AndByExtensionOtherwise) {
  // A known extension settles the type even against the content: an .svg that begins with wOF2
  // stays an SVG. The signatures decide for names without one, as with /font.bin and /sound. A dot
  // in a folder's name is no extension, so /folder.d/file stays a plain byte stream. The \xFF case
  // gives its length because a bare literal would end at its zero byte.
  struct Case {
    std::string key, bytes, media_type;
  } cases[] = {
      {"/a.html", "<!doctype html>", "text/html"},
      {"/a.js", "export {}", "text/javascript"},
      {"/a.css", "a{}", "text/css"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.svg", "wOF2 looks like a font", "image/svg+xml"},
      {"/font.bin", "wOF2\x00\x01", "font/woff2"},
      {"/sound", "ID3\x04", "audio/mpeg"},
      {"/sound.dat", std::string("\xFF\xFB\x90\x00", 4), "audio/mpeg"},
      {"/LICENSE", "ISC License", "application/octet-stream"},
      {"/folder.d/file", "text", "application/octet-stream"},
      {"/a.woff2", "not a font", "font/woff2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(assets::media_type(c.key, c.bytes), c.media_type);
  }
}

// Every icon is a Lucide drawing of the pinned version (24 x 24, stroke 2, round caps and joins) that
// opens with the set's name, version and licence, except the console's own drawings.
TEST(AssetTable, IconsAreLucideDrawingsOfThePinnedVersionBesideTheConsolesOwn) {
  if (assets::table().empty()) GTEST_SKIP() << "built without the front end (CONSOLE_UI=OFF)";
  // These six carry no set header, so they are only checked for not naming the set. A new drawing
  // of the console's own must be listed here, or it is held to the full header and attribute
  // checks.
  const std::set<std::string> own = {
      "/assets/icons/sort-asc.svg",           "/assets/icons/sort-desc.svg",
      "/assets/ui-icons/sort-asc-icons-ui.svg", "/assets/ui-icons/sort-desc-icons-ui.svg",
      "/assets/ui-icons/columns-icons-ui.svg",  "/assets/ui-icons/console-icons-ui.svg",
  };
  int drawn = 0, kept = 0;
  for (const auto& asset : assets::table()) {
    const std::string key(asset.key);
    // Icons live in three folders, and files outside them are skipped before the cost of
    // decompressing.
    if (!key.starts_with("/assets/icons/") && !key.starts_with("/assets/ui-icons/") &&
        !key.starts_with("/flow/static/icons/")) {
      continue;
    }
    SCOPED_TRACE(key);
    const auto svg = assets::decompress(asset);
    ASSERT_TRUE(svg.has_value());
    if (own.contains(key)) {
      ++kept;
      EXPECT_EQ(svg->find("lucide"), std::string::npos);
      continue;
    }
    ++drawn;
    // The header must be the very first bytes, with plain line feeds, so a file saved with other
    // line ends fails.
    EXPECT_TRUE(svg->starts_with("<!-- @license lucide v1.49.0 - ISC -->\n<svg\n")) << svg->substr(0, 60);
    // Each attribute is searched for in the whole text, so their order does not matter.
    for (const char* attribute : {R"(width="24")", R"(height="24")", R"(viewBox="0 0 24 24")", R"(fill="none")",
                                  R"(stroke="currentColor")", R"(stroke-width="2")", R"(stroke-linecap="round")",
                                  R"(stroke-linejoin="round")"}) {
      EXPECT_NE(svg->find(attribute), std::string::npos) << attribute;
    }
  }
  // The counts prove the loop really met the icons: 6 matches the list above, so a listed file
  // that was renamed or removed fails here. Together they make 126 icon files, and adding one
  // means raising a count.
  EXPECT_EQ(kept, 6);
  EXPECT_EQ(drawn, 120);
}

// The bridge answers some paths itself before the assets: a page file there would never be served.
TEST(AssetTable, NoFileSitsWhereTheBridgeAnswersItself) {
  // With an empty table this loop has nothing to check and passes, so no skip is needed.
  for (const auto& asset : assets::table()) {
    const std::string_view key = asset.key;
    // The first two are prefixes and rule out everything below them, while /events and /reveal are
    // single paths and are compared whole.
    EXPECT_FALSE(key.starts_with(host::kCameraBridgePrefix)) << key;
    EXPECT_FALSE(key.starts_with("/invoke/")) << key;
    EXPECT_NE(key, "/events");
    EXPECT_NE(key, "/reveal");
  }
}

}  // namespace
