// The web front end compiled into the program: one table of every file under ui/, each stored as
// one Brotli stream (files with equal bytes share a stream), and the rules by which a request of
// the page is answered from it. Both doors serve from here; nothing of the front end is read from
// disk.
//
// Thread-safety: any thread; the table is read-only and each call decompresses into its own string.
//
//   if (auto page = host::assets::serve("/settings")) respond(page->media_type, page->body);
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host::assets {

struct Asset {
  std::string_view key;                  // the file's path below ui/, with a leading "/": "/main.js"
  std::span<const unsigned char> stored;  // the Brotli stream
  std::size_t size = 0;                   // the file's size once decompressed
};

// Every entry, sorted by key.
std::span<const Asset> table();

// The entry of exactly `key`, or none.
const Asset* find(std::string_view key);

// The file's bytes; none when the stream is damaged.
std::optional<std::string> decompress(const Asset& asset);

// The media type of the file at `key` holding `bytes`: by signature for MP3 and WOFF2, by
// extension otherwise ("text/javascript" for ".js", "image/svg+xml" for ".svg" always).
std::string media_type(std::string_view key, std::string_view bytes);

struct Served {
  std::string key;         // the entry that answered
  std::string media_type;
  std::string body;
};

// Answers a request for `raw_path` (as sent, still percent-encoded): one trailing "/" dropped,
// percent-decoded, looked up as a key, then with ".html", then with "/index.html", then
// "/index.html" itself. None only when even the page is missing or its stream is damaged.
std::optional<Served> serve(std::string_view raw_path);

// The bytes of the compiled-in scripts the doors add to the page (not part of ui/).
std::string_view bridge_shim_js();
std::string_view window_api_js();

namespace generated {
// Written at build time from ui/ (cmake/embed_assets.cmake).
std::span<const Asset> entries();
}  // namespace generated

}  // namespace host::assets
