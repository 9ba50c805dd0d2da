#include "app/options.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace app {
namespace {

constexpr const char* kUsage =
    "usage: dravenley-console [--data-dir DIR] [--serve 127.0.0.1:PORT | --call NAME JSON]";

util::Result<int> loopback_port(std::string_view address) {
  constexpr std::string_view prefix = "127.0.0.1:";
  if (!address.starts_with(prefix)) return util::fail("--serve takes 127.0.0.1:PORT; the bridge listens on this machine only.");
  const std::string_view digits = address.substr(prefix.size());
  int port = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port < 0 || port > 65535)
    return util::fail("--serve takes 127.0.0.1:PORT with a port from 0 to 65535.");
  return port;
}

}  // namespace

util::Result<Options> parse_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data-dir" && has_value) {
      options.data_dir = argv[++i];
    } else if (arg == "--serve" && has_value) {
      UTIL_ASSIGN_OR_RETURN(auto port, loopback_port(argv[++i]));
      options.serve_port = port;
    } else if (arg == "--call" && i + 2 < argc) {
      options.call = Options::CallRequest{argv[i + 1], argv[i + 2]};
      i += 2;
    } else {
      return util::fail(kUsage);
    }
  }
  if (options.call && options.serve_port) return util::fail(kUsage);
  if (!options.data_dir) {
    if (const char* env = std::getenv("DRAVENLEY_DATA_DIR"); env != nullptr && *env != '\0') options.data_dir = env;
  }
  return options;
}

}  // namespace app
