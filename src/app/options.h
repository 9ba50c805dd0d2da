// The program's command line.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace app {

struct Options {
  struct CallRequest {
    std::string name;
    std::string arguments;  // JSON text of the arguments object
  };
  std::optional<std::string> data_dir;  // --data-dir DIR, else DRAVENLEY_DATA_DIR
  std::optional<int> serve_port;        // --serve 127.0.0.1:PORT
  std::optional<CallRequest> call;      // --call NAME JSON
};

// Fails with a usage sentence for anything it does not understand. `--serve` accepts only a
// loopback address: the bridge never listens beyond this machine.
[[nodiscard]] util::Result<Options> parse_options(int argc, const char* const* argv);

}  // namespace app
