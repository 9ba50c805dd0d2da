/*
 * Turns the command line into an Options value and supplies the help and version texts.
 * parse_options walks the words once from left to right, taking an option's value by moving the
 * index forward, and hands the --serve address to loopback_port. Checks that concern several
 * options, and the environment's fallback for the data folder, wait until all words are read.
 * Nothing is printed or started here; errors go back as sentences.
 */
#include "app/options.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/key_store.h"

namespace app {
namespace {

// Serves both as the error for words that are not understood and as the first line of the help
// text.
constexpr const char* kUsage =
    "usage: dravenley-console [--data-dir DIR] [--serve 127.0.0.1:PORT | --call NAME [JSON]] [--help] [--version]";

util::Result<int> loopback_port(std::string_view address) {
  constexpr std::string_view prefix = "127.0.0.1:";
  if (!address.starts_with(prefix)) return util::fail("--serve takes 127.0.0.1:PORT; the bridge listens on this machine only.");
  const std::string_view digits = address.substr(prefix.size());
  int port = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character it cannot use, so the end must be compared too: "80x"
  // reads 80 but leaves "x". An empty port or one too large for an int sets ec; "-1" and "70000"
  // are read and then fail the range.
  if (ec != std::errc{} || end != digits.data() + digits.size() || port < 0 || port > 65535)
    return util::fail("--serve takes 127.0.0.1:PORT with a port from 0 to 65535.");
  return port;
}

}  // namespace

// Starts at 1 because argv[0] is the program itself. When an option is repeated, the later value
// replaces the earlier one.
util::Result<Options> parse_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but is the last word matches none of the branches below and
    // ends in the usage error.
    const bool has_value = i + 1 < argc;
    if (arg == "--data-dir" && has_value) {
      options.data_dir = argv[++i];
    } else if (arg == "--serve" && has_value) {
      UTIL_ASSIGN_OR_RETURN(auto port, loopback_port(argv[++i]));
      options.serve_port = port;
    } else if (arg == "--call" && has_value) {
      const std::string_view name = argv[++i];
      // Keeps "--call --version" from being taken as a command named "--version".
      if (name.starts_with("--")) return util::fail(kUsage);
      // A JSON text never starts with "--": such a word is the next option.
      const bool has_json = i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--");
      // With `--call audit_list --data-dir D` the index stays on the name, the arguments become
      // "{}", and the next turn reads --data-dir. The JSON text is stored as given and not parsed
      // here.
      options.call = Options::CallRequest{std::string(name), has_json ? argv[++i] : "{}"};
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      return util::fail(kUsage);
    }
  }
  // Each run has one door, so the two are refused together in whichever order they came.
  if (options.call && options.serve_port) return util::fail(kUsage);
  // The option wins over the environment. An empty variable counts as unset, so data_dir stays
  // without a value.
  if (!options.data_dir) {
    if (const char* env = std::getenv("DRAVENLEY_DATA_DIR"); env != nullptr && *env != '\0') options.data_dir = env;
  }
  return options;
}

std::string help_text(std::string_view app_id) {
  // {0} is the usage line, {1} this build's folder name and {2} the fixed application identifier
  // used for the key seal folder. Since fmt reads the whole text, a literal brace must be doubled:
  // {{}} prints as {}.
  return fmt::format(
      R"({0}

The on-site station of a weighing operation: the screens and the commands they call.

Doors (one per run):
  (no door option)        the console's window; it needs a display (DISPLAY or WAYLAND_DISPLAY)
  --serve 127.0.0.1:PORT  serve the screens and commands over loopback HTTP on PORT (0 picks a
                          free port) and print the address with its token; open it in a browser
  --call NAME [JSON]      run the start-up, then the command NAME with the JSON arguments object
                          (default {{}}); print its answer and exit 0, or its sentence and exit 1

Stopping:
  SIGINT (Ctrl+C) or SIGTERM ends any door within seconds, whatever it waits on: a request to the
  server is given up (its record stays queued and is sent later) and a write to the data finishes
  first. The program then exits 130 (SIGINT) or 143 (SIGTERM); --call says so on stderr.

Options:
  --data-dir DIR          keep the settings and the data in DIR (tests, several consoles)
  -h, --help              print this text
  --version               print the console's name and version

Environment:
  DRAVENLEY_DATA_DIR      the folder --data-dir names, when the option is not given
  DRAVENLEY_PICK_FILE     the file a file choice answers with (an absolute path or a file://
                          address); unset: nothing was chosen (the console has no file dialog)
  DRAVENLEY_CAMERAS       the cameras: unset or "v4l2" the video devices /dev/video*; "synthetic"
                          one test camera; "synthetic:NAME,NAME/fail-after=N,NAME/closed" test
                          cameras by name, one failing every frame after its first N, one that
                          cannot be opened
  XDG_CONFIG_HOME         where the settings folder is made (default ~/.config)
  XDG_DATA_HOME           where the data folder is made (default ~/.local/share)
  HOME                    the base of both defaults and of the exports folder, "Dravenley Console
                          Exports" in Documents (XDG_DOCUMENTS_DIR of ~/.config/user-dirs.dirs
                          when set, else ~/Documents), or in HOME itself when there is none
  DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR
                          the session bus whose Secret Service keeps the keys; without one the
                          keys are kept in files in the data folder, sealed with the key seal
                          (below)
  OPENSSL_CONF, OPENSSL_ENGINES, OPENSSL_MODULES, OPENSSL_CONF_INCLUDE
                          removed at start: the cryptography library runs as it was built

Data:
  settings  $XDG_CONFIG_HOME/{1}/station.json
  data      $XDG_DATA_HOME/{1}/ (the encrypted database and the key files)
  key seal  $XDG_CONFIG_HOME/{2}-key-seal/
            the secret the key files are sealed with, kept in the person's own configuration
            folder and never in the data folder: the key files open only for the person and HOME
            that made the data folder
  With --data-dir DIR or DRAVENLEY_DATA_DIR the settings and the data are both in DIR; the key seal
  stays in the configuration folder.
)",
      kUsage, app_id, core::kApplicationIdentifier);
}

// Ends with its own newline, so it can be printed as it stands.
std::string version_text(std::string_view product_name, std::string_view version) {
  return fmt::format("{} {}\n", product_name, version);
}

}  // namespace app
