// The console's own commands: product facts, QR pictures, the server address, the tools this
// console offers, its station stage, the exports folder listing and where its data lives. None
// needs a signed-in person and none writes an audit entry.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "kernel/dispatcher.h"

namespace console_commands {

void register_all(kernel::Dispatcher& dispatcher);

// The product facts: `name`, `version`, `stage`, `hardware_test`, in that order.
nlohmann::ordered_json app_info();

// A data URL of an SVG picture of `text` as a QR code (level L, smallest version, quiet zone 4).
[[nodiscard]] util::Result<std::string> qr_image(std::string_view text);

// The origin a typed-in server address stands for ("https://" put in front when the text names no
// scheme), read as the WHATWG URL Standard reads a URL, or the address sentence.
[[nodiscard]] util::Result<std::string> server_origin(std::string_view typed);

// The tools offered for a saved list: the known ones in their fixed order; all four when the list is
// none or names none of them.
std::vector<std::string> offered_tools(const std::optional<std::vector<std::string>>& saved);

[[nodiscard]] util::Result<std::string> set_server(const core::AppHandle& app, std::string_view server);
std::vector<std::string> console_tools(const core::AppHandle& app);
[[nodiscard]] util::Result<std::vector<std::string>> save_console_tools(const core::AppHandle& app,
                                                                        const std::vector<std::string>& tools);
std::optional<std::string> station_stage(const core::AppHandle& app);
[[nodiscard]] util::Status save_station_stage(const core::AppHandle& app, const std::optional<std::string>& stage);

// Regular files of `folder` whose extension equals `extension` (ASCII letters in any case), newest
// first: `name`, `size`, `modified`.
[[nodiscard]] util::Result<nlohmann::ordered_json> list_files(const std::filesystem::path& folder,
                                                              std::string_view extension);

[[nodiscard]] util::Result<nlohmann::ordered_json> storage_paths(const core::AppHandle& app);

}  // namespace console_commands
