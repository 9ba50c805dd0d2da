// The program's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace app {

struct Options {
  struct CallRequest {
    std::string name;
    std::string arguments;  // JSON text of the arguments object; "{}" when none was given
  };
  std::optional<std::string> data_dir;  // --data-dir DIR, else DRAVENLEY_DATA_DIR
  std::optional<int> serve_port;        // --serve 127.0.0.1:PORT
  std::optional<CallRequest> call;      // --call NAME [JSON]
  bool help = false;                    // --help or -h: print help_text and stop
  bool version = false;                 // --version: print version_text and stop
};

// Fails with a usage sentence for anything it does not understand. `--serve` accepts only a
// loopback address: the bridge never listens beyond this machine.
// `--call NAME` without a JSON text (the last word, or one followed by another option) calls
// NAME with the empty arguments object.
[[nodiscard]] util::Result<Options> parse_options(int argc, const char* const* argv);

// What --help prints: the doors, the options, the environment variables the program reads and
// where it keeps its data. `app_id` names the settings and data folders of this build.
std::string help_text(std::string_view app_id);

// What --version prints: the product's name and the version this program was built as, one line
// ("Dravenley Control Console 0.0.4-alpha").
std::string version_text(std::string_view product_name, std::string_view version);

}  // namespace app
