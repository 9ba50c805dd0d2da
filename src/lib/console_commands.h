// The console's own commands: product facts, QR pictures, the server address, the tools this
// console offers, its station stage, the exports folder listing and where its data lives.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/dispatcher.h"

namespace console_commands {

void register_all(lib::Dispatcher& dispatcher);

// The product facts: `name`, `version`, `stage`, `hardware_test`, in that order.
nlohmann::ordered_json app_info();

// A data URL of an SVG picture of `text` as a QR code (level L, smallest version, quiet zone 4).
[[nodiscard]] util::Result<std::string> qr_image(std::string_view text);

}  // namespace console_commands
