/*
 * Answers the console's own commands by joining plain functions to the dispatcher. The functions
 * take ordinary values or an application handle and return results; the lambdas in register_all
 * read the arguments, call them and turn the outcome into JSON or an error. Settings are read by
 * loading StationConfig and changed through StationConfig::update, after the input has been
 * checked and normalised. The save functions for the server and the tools return the normalised
 * value, so the front end sees what was stored and not what was typed.
 */
#include "app/console_commands.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <memory>
#include <string>

#include <algorithm>
#include <chrono>

#include "core/data_folders.h"
#include "core/product_config.h"
#include "core/station_config.h"
#include "databackup/exports_folder.h"
#include "kernel/app.h"
#include "platform/opener.h"
#include "util/base64.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/url.h"

namespace console_commands {
namespace {

namespace fs = std::filesystem;

// Counted in modules, the squares of the code, on each side; scanners need this blank margin to
// find the symbol.
constexpr int kQuietZone = 4;
// The order here is the order in which tools are offered and saved, whatever order a request lists
// them in.
constexpr const char* kTools[] = {"vehicle", "weighment", "prep", "refinery"};

std::string address_sentence() {
  return fmt::format("Enter a valid server address, for example {}.", core::product_config().server.default_url);
}

// Changes the bytes A to Z alone, so the result does not depend on the locale and multi-byte UTF-8
// characters pass through unharmed.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

constexpr int kMinPicturePx = 176;

// Draws each dark module as one closed square in a single path over a white background.
// Coordinates are whole pixels, which keeps the edges sharp.
std::string qr_svg(const QRcode& code) {
  const int n = code.width;
  const int side = n + 2 * kQuietZone;
  // Rounds up so the picture is at least 176 pixels wide. A 21-module code has side 29, so s is
  // (176 + 28) / 29 = 7 and the picture 203 pixels; a 177-module code has side 185, s is 1 and the
  // picture 185 pixels.
  const int s = std::max(1, (kMinPicturePx + side - 1) / side);
  const int px = side * s;
  std::string path;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The encoder keeps one byte per module, row by row; the lowest bit says dark or light and
      // the other bits carry unrelated flags, so they are masked off.
      if ((code.data[y * n + x] & 1) == 0) continue;
      // With s = 7 the top left module becomes M28,28h7v7h-7z: the margin of 4 modules shifts it
      // by 28 pixels.
      path += fmt::format("M{},{}h{}v{}h-{}z", (x + kQuietZone) * s, (y + kQuietZone) * s, s, s, s);
    }
  }
  return fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
      "<path fill=\"#000\" d=\"{1}\"/></svg>\n",
      px, path);
}

}  // namespace

nlohmann::ordered_json app_info() {
  const auto& details = core::product_config().product_details;
  // An ordered object keeps its keys as inserted, so the order of these assignments is the order
  // in the answer.
  nlohmann::ordered_json facts;
  facts["name"] = details.name;
  facts["version"] = details.version;
  facts["stage"] = details.stage;
  facts["hardware_test"] = details.hardware_test;
  return facts;
}

util::Result<std::string> qr_image(std::string_view text) {
  // The copy also supplies the terminating NUL that c_str() needs below; a string_view does not
  // promise one.
  const std::string trimmed(util::trim_white_space(text));
  if (trimmed.empty()) return util::fail("Nothing to put in the QR.");
  // Version 0 asks the encoder for the smallest version that holds the data; it splits the text into
  // numeric, alphanumeric and byte segments itself. A text holding a NUL byte goes as bytes whole.
  const bool has_nul = trimmed.find('\0') != std::string::npos;
  // The encoder's result must be released with QRcode_free, so that is the deleter on every return
  // path. QRcode_encodeString would stop at the first NUL, hence the call that takes a length. The
  // final 1 keeps lower-case letters distinct from capitals.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      has_nul ? QRcode_encodeData(static_cast<int>(trimmed.size()), reinterpret_cast<const unsigned char*>(trimmed.data()),
                                  0, QR_ECLEVEL_L)
              : QRcode_encodeString(trimmed.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
      &QRcode_free);
  // The one failure of a text too long for version 40, in the encoder's own words.
  if (!code) return util::fail("data too long");
  return "data:image/svg+xml;base64," + util::base64_encode(qr_svg(*code));
}

util::Result<std::string> server_origin(std::string_view typed) {
  std::string text(util::trim_white_space(typed));
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Catches blank input and input made of slashes alone before a scheme is put in front.
  if (text.empty()) return util::fail(address_sentence());
  if (!text.starts_with("http://") && !text.starts_with("https://")) text = "https://" + text;
  // The text now begins with a special scheme, so a URL read from it has a host that is not empty.
  const auto url = util::read_url(text);
  if (!url || !url->host || url->host->empty()) return util::fail(address_sentence());
  return url->scheme + "://" + url->host_port();
}

std::vector<std::string> offered_tools(const std::optional<std::vector<std::string>>& saved) {
  std::vector<std::string> offered;
  // Walking the known tools, not the saved list, fixes the order and drops duplicates and unknown
  // names: saved {"prep", "vehicle", "prep", "x"} gives {"vehicle", "prep"}.
  for (const char* tool : kTools)
    if (!saved || std::find(saved->begin(), saved->end(), tool) != saved->end()) offered.emplace_back(tool);
  if (offered.empty()) offered.assign(std::begin(kTools), std::end(kTools));
  return offered;
}

// An address that cannot be read returns before the update, leaving the saved settings untouched.
// The callback changes the server field alone.
util::Result<std::string> set_server(const core::AppHandle& app, std::string_view server) {
  auto origin = server_origin(server);
  if (!origin) return origin;
  UTIL_RETURN_IF_ERROR(core::StationConfig::update(app, [&](core::StationConfig& settings) {
    settings.server = *origin;
    return util::ok();
  }));
  return origin;
}

std::vector<std::string> console_tools(const core::AppHandle& app) {
  return offered_tools(core::StationConfig::load(app).tools);
}

util::Result<std::vector<std::string>> save_console_tools(const core::AppHandle& app,
                                                          const std::vector<std::string>& tools) {
  const bool any_known = std::any_of(tools.begin(), tools.end(), [](const std::string& tool) {
    return std::find(std::begin(kTools), std::end(kTools), tool) != std::end(kTools);
  });
  // Needed because offered_tools turns a list without known names into all four; without this
  // check an empty choice would be saved as every tool.
  if (!any_known) return util::fail("Choose at least one tool for this console.");
  const auto stored = offered_tools(tools);
  UTIL_RETURN_IF_ERROR(core::StationConfig::update(app, [&](core::StationConfig& settings) {
    settings.tools = stored;
    return util::ok();
  }));
  return stored;
}

std::optional<std::string> station_stage(const core::AppHandle& app) {
  return core::StationConfig::load(app).station_stage;
}

// No stage and a blank stage both clear the saved one; other text is stored trimmed.
util::Status save_station_stage(const core::AppHandle& app, const std::optional<std::string>& stage) {
  std::optional<std::string> kept;
  if (stage) {
    const std::string trimmed(util::trim_white_space(*stage));
    if (!trimmed.empty()) kept = trimmed;
  }
  return core::StationConfig::update(app, [&](core::StationConfig& settings) {
    settings.station_stage = kept;
    return util::ok();
  });
}

util::Result<nlohmann::ordered_json> list_files(const fs::path& folder, std::string_view extension) {
  struct Listed {
    std::string name;
    std::uintmax_t size;
    std::chrono::system_clock::time_point modified;
  };
  std::vector<Listed> listed;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return util::fail("The export folder could not be read.");
  // The extension is expected without its dot: "CSV" matches "report.csv", but ".csv" matches
  // nothing.
  const std::string wanted = ascii_lower(std::string(extension));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return util::fail("The export folder could not be read.");
    std::error_code entry_error;
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // test.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".csv" is skipped. The last dot
    // counts: "a.tar.gz" has the extension "gz".
    if (dot == std::string::npos || dot == 0 || ascii_lower(name.substr(dot + 1)) != wanted) continue;
    const auto size = it->file_size(entry_error);
    // A file may vanish or become unreadable while the folder is being read; it is left out and
    // the rest are still listed.
    if (entry_error) continue;
    const auto written = it->last_write_time(entry_error);
    if (entry_error) continue;
    // File names on disk can hold bytes that are not UTF-8, which the JSON library refuses to
    // write out by default. The time moves from the file clock to the system clock for formatting
    // below.
    listed.push_back({util::lossy_utf8(name), size,
                      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                          std::chrono::file_clock::to_sys(written))});
  }
  // Files with equal times keep the order in which the folder gave them.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.modified > b.modified; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& file : listed) {
    nlohmann::ordered_json entry;
    entry["name"] = file.name;
    entry["size"] = file.size;
    entry["modified"] = util::rfc3339_local(file.modified);
    out.push_back(std::move(entry));
  }
  return out;
}

util::Result<nlohmann::ordered_json> storage_paths(const core::AppHandle& app) {
  UTIL_ASSIGN_OR_RETURN(auto data, core::data_folder(app));
  nlohmann::ordered_json paths;
  paths["database"] = (data / "console.sqlite").string();
  paths["files"] = (data / "storage" / core::org_folder(app)).string();
  // How the screens name the exports folder on this PC.
  paths["exports"] = databackup::exports_folder_text(databackup::exports_place());
  return paths;
}

namespace {

// A command body over the application handle.
template <class Body>
kernel::Command app_command(std::string name, std::vector<std::string> args, Body body) {
  // Wraps a body so that it receives the application from the call's states. run() puts the App
  // there before the dispatcher is built, which these commands rely on.
  return {std::move(name), std::move(args), kernel::Mode::Inline,
          [body](kernel::Call& call) -> kernel::CommandResult { return body(call, call.states.get<kernel::App>()); }};
}

}  // namespace

// The keys listed with each command must match those its body reads from call.args.
void register_all(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"app_info", {}, kernel::Mode::Inline, [](kernel::Call&) -> kernel::CommandResult { return app_info(); }});
  dispatcher.add({"qr_image", {"text"}, kernel::Mode::Inline, [](kernel::Call& call) -> kernel::CommandResult {
                    UTIL_ASSIGN_OR_RETURN(auto text, call.args.text("text"));
                    auto url = qr_image(text);
                    if (!url) return util::fail(url.error());
                    return *url;
                  }});
  dispatcher.add(app_command("set_server", {"server"}, [](kernel::Call& call, kernel::App& app) -> kernel::CommandResult {
    UTIL_ASSIGN_OR_RETURN(auto server, call.args.text("server"));
    auto stored = set_server(app, server);
    if (!stored) return util::fail(stored.error());
    return *stored;
  }));
  dispatcher.add(app_command("console_tools", {}, [](kernel::Call&, kernel::App& app) -> kernel::CommandResult {
    return console_tools(app);
  }));
  dispatcher.add(app_command("save_console_tools", {"tools"}, [](kernel::Call& call, kernel::App& app) -> kernel::CommandResult {
    UTIL_ASSIGN_OR_RETURN(auto tools, call.args.texts("tools"));
    auto stored = save_console_tools(app, tools);
    if (!stored) return util::fail(stored.error());
    return *stored;
  }));
  dispatcher.add(app_command("station_stage", {}, [](kernel::Call&, kernel::App& app) -> kernel::CommandResult {
    auto stage = station_stage(app);
    // A console without a saved stage answers JSON null, not an empty string.
    return stage ? nlohmann::ordered_json(*stage) : nlohmann::ordered_json(nullptr);
  }));
  dispatcher.add(app_command("save_station_stage", {"stage"}, [](kernel::Call& call, kernel::App& app) -> kernel::CommandResult {
    UTIL_ASSIGN_OR_RETURN(auto stage, call.args.optional_text("stage"));
    UTIL_RETURN_IF_ERROR(save_station_stage(app, stage));
    return nullptr;
  }));
  dispatcher.add(app_command("export_files", {"extension"}, [](kernel::Call& call, kernel::App&) -> kernel::CommandResult {
    UTIL_ASSIGN_OR_RETURN(auto extension, call.args.text("extension"));
    // A failure to get the exports folder ends the command here, before any listing.
    UTIL_ASSIGN_OR_RETURN(auto folder, databackup::exports_folder());
    return list_files(folder, extension);
  }));
  dispatcher.add(app_command("open_storage_folder", {}, [](kernel::Call&, kernel::App& app) -> kernel::CommandResult {
    auto folder = core::files_folder(app, core::org_folder(app));
    if (!folder) return util::fail(folder.error());
    if (!platform::open_with_desktop(*folder)) return util::fail("This PC could not open the folder.");
    return nullptr;
  }));
  dispatcher.add(app_command("storage_paths", {}, [](kernel::Call&, kernel::App& app) -> kernel::CommandResult {
    return storage_paths(app);
  }));
}

}  // namespace console_commands
