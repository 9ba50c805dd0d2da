/*
 * Answers a page request from the sorted, compiled-in asset table. A raw path is trimmed, decoded
 * and turned into a key, looked up by binary search under several fallback names, and the matching
 * entry is decompressed. The media type is then worked out from the entry's key and its
 * decompressed bytes, so decompression has to come first. No state changes between calls.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>


namespace host::assets {
namespace {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned byte = 0;
    // Both digits must be consumed for a match: "%2F" gives "/", while "%4G" stops after the 4 and
    // stays literal. Decoding is a single pass, so "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(byte);
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string_view extension_of(std::string_view key) {
  const auto slash = key.rfind('/');
  // Only the last path segment counts, so a dot in a folder name, as in "/v1.2/readme", yields no
  // extension.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

bool is_mp3(std::string_view bytes) {
  if (bytes.starts_with("ID3")) return true;
  // An MPEG audio frame header: eleven sync bits, then layer III.
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         (static_cast<unsigned char>(bytes[1]) & 0xE6) == 0xE2;
}

}  // namespace

std::span<const Asset> table() { return generated::entries(); }

const Asset* find(std::string_view key) {
  const auto entries = table();
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const Asset& asset, std::string_view k) { return asset.key < k; });
  // The search lands on the first key not less than the wanted one, which may be a different key,
  // hence the equality check.
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written; a stream that ends short
  // is refused below.
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

std::string media_type(std::string_view key, std::string_view bytes) {
  const std::string_view extension = extension_of(key);
  if (extension == ".svg") return "image/svg+xml";
  if (bytes.starts_with("wOF2")) return "font/woff2";
  if (is_mp3(bytes)) return "audio/mpeg";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kByExtension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ending, type] : kByExtension) {
    if (extension == ending) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<Served> serve(std::string_view raw_path) {
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = percent_decode(raw_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  const Asset* asset = nullptr;
  // "/settings/" tries "/settings", "/settings.html", "/settings/index.html", then the main page,
  // so an unknown path still gets a page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((asset = find(candidate)) != nullptr) break;
  }
  if (asset == nullptr) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  // Braced initialisers run left to right, so the media type reads the body before it is moved
  // away.
  Served served{std::string(asset->key), media_type(asset->key, *body), std::move(*body)};
  return served;
}

}  // namespace host::assets
