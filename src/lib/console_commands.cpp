/*
 * Builds the answers of two commands and registers both with the dispatcher. A QR request goes
 * from register_all's lambda to qr_image, which trims and encodes the text, and then to qr_svg,
 * which draws the symbol as SVG for the base64 data URL. Failures come back as one sentence and
 * pass through the lambda unchanged.
 */
#include "lib/console_commands.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <memory>
#include <string>

#include "core/product_config.h"
#include "util/base64.h"
#include "util/text.h"

namespace console_commands {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinPicturePx = 176;

std::string qr_svg(const QRcode& code) {
  const int n = code.width;
  const int side = n + 2 * kQuietZone;
  // Rounds up to whole pixels per module, so edges stay sharp and the picture is at least
  // kMinPicturePx wide. For n = 21, side is 29, s = 204 / 29 = 7 and px = 203; for n = 177, side
  // is 185 and s is 1.
  const int s = std::max(1, (kMinPicturePx + side - 1) / side);
  const int px = side * s;
  std::string path;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Only the lowest bit says whether a module is dark; libqrencode uses the other bits for its
      // own marks.
      if ((code.data[y * n + x] & 1) == 0) continue;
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
  nlohmann::ordered_json facts;
  facts["name"] = details.name;
  facts["version"] = details.version;
  facts["stage"] = details.stage;
  facts["hardware_test"] = details.hardware_test;
  return facts;
}

util::Result<std::string> qr_image(std::string_view text) {
  const std::string trimmed(util::trim_white_space(text));
  if (trimmed.empty()) return util::fail("Nothing to put in the QR.");
  // Version 0 asks the encoder for the smallest version that holds the data; it splits the text into
  // numeric, alphanumeric and byte segments itself. A text holding a NUL byte goes as bytes whole.
  const bool has_nul = trimmed.find('\0') != std::string::npos;
  // QRcode_encodeString would stop at the first NUL, so such text goes with its length instead.
  // The final 1 keeps letter case; with 0, lower-case letters would be encoded as capitals.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      has_nul ? QRcode_encodeData(static_cast<int>(trimmed.size()), reinterpret_cast<const unsigned char*>(trimmed.data()),
                                  0, QR_ECLEVEL_L)
              : QRcode_encodeString(trimmed.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
      &QRcode_free);
  if (!code) return util::fail("data too long");
  return "data:image/svg+xml;base64," + util::base64_encode(qr_svg(*code));
}

void register_all(lib::Dispatcher& dispatcher) {
  dispatcher.add({"app_info", {}, lib::Mode::Inline, [](lib::Call&) -> lib::CommandResult { return app_info(); }});
  dispatcher.add({"qr_image", {"text"}, lib::Mode::Inline, [](lib::Call& call) -> lib::CommandResult {
                    auto text = call.args.text("text");
                    if (!text) return util::fail(text.error());
                    auto url = qr_image(*text);
                    if (!url) return util::fail(url.error());
                    return *url;
                  }});
}

}  // namespace console_commands
