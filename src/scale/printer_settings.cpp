#include "scale/printer_settings.h"

namespace scale::config {
namespace {

template <class Json>
Json settings_value(const PrinterSettings& settings) {
  Json value = Json::object();
  value["paper"] = name(settings.paper);
  value["cutter"] = settings.cutter;
  value["target"] = settings.target;
  value["timeout_ms"] = settings.timeout_ms;
  return value;
}

}  // namespace

std::string_view name(Paper paper) { return paper == Paper::mm58 ? "58" : "80"; }

nlohmann::json PrinterSettings::to_value() const { return settings_value<nlohmann::json>(*this); }

nlohmann::ordered_json PrinterSettings::to_answer() const { return settings_value<nlohmann::ordered_json>(*this); }

json::Status read_json(json::Input in, Paper& out) {
  static constexpr json::EnumName<Paper> kNames[] = {{"58", Paper::mm58}, {"80", Paper::mm80}};
  return json::read_enum(in, "enum Paper", kNames, out);
}

json::Status read_json(json::Input in, PrinterSettings& out) {
  return json::Record(in, "struct PrinterSettings", json::UnknownKeys::skip)
      .defaulted("paper", out.paper)
      .defaulted("cutter", out.cutter)
      .defaulted("target", out.target)
      .defaulted("timeout_ms", out.timeout_ms)
      .read();
}

}  // namespace scale::config
