/*
 * Gets a picked file's text from an environment lookup and, separately, turns such text into a
 * local path. The chooser does no parsing: its answer is raw, and local_file_path then takes an
 * absolute path as it stands or checks a file URI from the left and decodes its path last. Each
 * refusal is a plain none, without a reason.
 */
#include "platform/file_chooser.h"

#include <utility>

namespace platform {
namespace {

class EnvironmentFileChooser final : public FileChooser {
 public:
  explicit EnvironmentFileChooser(EnvLookup env) : env_(std::move(env)) {}

  std::optional<std::string> choose_file(const FileDialog&) override {
    auto pick = env_(std::string(kPickFileVariable));
    if (!pick || pick->empty()) return std::nullopt;
    return pick;
  }

 private:
  EnvLookup env_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with every "%XY" turned into its byte; none for a "%" without two hex digits or a NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
    // passes and gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

}  // namespace

std::shared_ptr<FileChooser> environment_file_chooser(EnvLookup env) {
  return std::make_shared<EnvironmentFileChooser>(std::move(env));
}

std::optional<std::filesystem::path> local_file_path(std::string_view pick) {
  // No decoding here: "/tmp/a%20b" keeps its percent sign.
  if (pick.starts_with('/')) return std::filesystem::path(pick);
  constexpr std::string_view kScheme = "file://";
  if (pick.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = pick[i] >= 'A' && pick[i] <= 'Z' ? static_cast<char>(pick[i] - 'A' + 'a') : pick[i];
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = pick.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so an encoded "%3F" stays in the file name as "?" while a bare "?" ends
  // the path.
  if (const std::size_t end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  auto decoded = percent_decoded(path);
  if (!decoded) return std::nullopt;
  return std::filesystem::path(*decoded);
}

}  // namespace platform
