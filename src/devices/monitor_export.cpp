/*
 * Writes a device's monitor entries to a log file in the exports folder and records the export.
 * monitor_export takes one copy of the entries, has raw_log_text turn it into text, and counts the
 * same entries for the audit log. An audit entry follows only a file that was written.
 */
#include "devices/monitor_export.h"

#include "core/data_folders.h"
#include "devices/export_file.h"
#include "json/write.h"
#include "operators/access.h"
#include "util/time_text.h"

namespace devices {
namespace {

constexpr std::string_view kInfo = "info";

}  // namespace

std::string raw_log_text(std::string_view device_id, util::WallTime exported_at,
                         const std::optional<std::string>& exported_by, const nlohmann::json& source,
                         const std::vector<scale::runner::MonitorEntry>& entries) {
  nlohmann::ordered_json head;
  head["device_id"] = device_id;
  head["exported_at"] = util::rfc3339_utc_offset(exported_at);
  head["exported_by"] = exported_by ? nlohmann::ordered_json(*exported_by) : nlohmann::ordered_json(nullptr);
  head["source"] = nlohmann::ordered_json::parse(source.dump());
  // The first line is the head, marked with "# "; below it stands one JSON object per line. The
  // line break goes before each entry, so the text has none at its end, and a log without entries
  // is the head alone.
  std::string text = "# " + head.dump();
  for (const auto& entry : entries) {
    if (entry.direction == kInfo) continue;
    nlohmann::ordered_json line;
    line["at_ms"] = entry.at_ms;
    line["direction"] = entry.direction;
    line["hex"] = entry.hex;
    text += '\n';
    text += line.dump();
  }
  return text;
}

util::Result<std::string> monitor_export(const core::AppHandle& app, vehicle::Store& store, operators::Operators& ops,
                                         const serial::Reader& reader, std::string_view id, bool redact,
                                         const util::Clock& clock) {
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(store, ops, operators::Need::any_person));
  const auto entries = reader.monitor(id, 0);
  std::optional<std::string> exported_by;
  // Redacting leaves the name out of the file only: exported_by becomes null, while the audit
  // entry below still names the actor.
  if (!redact)
    if (const auto session = ops.current()) exported_by = session->name;
  const std::string text = raw_log_text(id, clock.now(), exported_by, core::console_identity(app), entries);
  auto path = write_export_file("Raw log", "log", text, clock);
  if (!path) return util::fail(path.error());

  std::size_t written = 0;
  // Must skip the same entries as raw_log_text, or the count would not match the file: five
  // entries with two of "info" give 3.
  for (const auto& entry : entries) written += entry.direction == kInfo ? 0 : 1;
  nlohmann::json recorded = nlohmann::json::object();
  recorded["entries"] = written;
  recorded["file"] = *path;
  recorded["redacted"] = redact;
  store.audit({.action = "export.monitor", .actor = actor, .target = std::string(id), .new_value = std::move(recorded)});
  return path;
}

}  // namespace devices
