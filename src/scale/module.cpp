/*
 * Computes a SHA-256 fingerprint over a list of module texts and the lock-file lines that pin one
 * dependency. The lock text is cut at its package marks, and the piece with the wanted name line
 * yields its version and source lines as the release text. The digest takes the module texts in
 * the order given and the release last, so reordering the texts changes the result.
 */
#include "scale/module.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "util/hex.h"

namespace scale {
namespace {

constexpr std::string_view kPackageMark = "[[package]]";
constexpr std::string_view kNameLine = "name = \"brv-weigh\"";

// The lines of `piece`, each without its line feed and without a carriage return before it.
std::vector<std::string_view> lines_of(std::string_view piece) {
  std::vector<std::string_view> lines;
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    std::string_view line = piece.substr(0, end);
    // Only a line ended by a line feed loses its carriage return; one at the very end of the text
    // stays in the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    piece.remove_prefix(end + 1);
  }
  return lines;
}

void feed(crypto_hash_sha256_state& state, std::string_view bytes) {
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string release_from_lock(std::string_view lock_text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t mark = lock_text.find(kPackageMark, start);
    // Without a further mark the count is npos, so the last piece runs to the end of the text.
    const std::string_view piece = lock_text.substr(start, mark == std::string_view::npos ? mark : mark - start);
    const auto lines = lines_of(piece);
    bool named = false;
    for (const auto line : lines) named = named || line == kNameLine;
    if (named) {
      std::string release;
      for (const auto line : lines) {
        if (!line.starts_with("version = ") && !line.starts_with("source = ")) continue;
        if (!release.empty()) release += '\n';
        release += line;
      }
      return release;
    }
    if (mark == std::string_view::npos) return {};
    start = mark + kPackageMark.size();
  }
}

std::string brv_weigh_release() { return release_from_lock(dependency_lock_text()); }

std::string module_digest(std::span<const ModuleText> texts, std::string_view release) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  static constexpr char kZero = '\0';
  for (const ModuleText& text : texts) {
    feed(state, text.bytes);
    // The zero byte marks where a text ends, so "ab", "c" and "a", "bc" give different digests.
    // The explicit length 1 is needed, since a view made from the pointer alone would be empty.
    feed(state, std::string_view(&kZero, 1));
  }
  feed(state, release);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return util::hex_lower(digest.data(), digest.size());
}

std::string module_checksum() {
  // Computed once, on the first call; later calls copy the stored text.
  static const std::string checksum = module_digest(module_texts(), brv_weigh_release());
  return checksum;
}

}  // namespace scale
