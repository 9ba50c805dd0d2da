// File: devices/monitor_export.h
//
// The raw monitor export: what a running device sent, as the Reader's raw monitor holds it,
// written to "Raw log {local date and time}.log" in the exports folder for diagnosis, and recorded
// in the audit log as `export.monitor`. Line 1 is "# " and a compact JSON head {device_id,
// exported_at, exported_by, source}; every further line one received entry {at_ms, direction, hex},
// oldest first; notes ("info") are left out. Lines are joined by single line feeds, none after the
// last.
//
// Thread-safety: any thread; the Reader copies the entries under its own lock before the file is
// made; the caller must not hold the vehicle::Store lock.
//
//   auto path = devices::monitor_export(app, store, ops, reader, "scale-1", /*redact=*/true);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "operators/operators.h"
#include "scale/runner.h"
#include "serial/reader.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace devices {

// The raw log's text for `entries` of `device_id`: the head line, then the received entries.
// `exported_by` is null when none.
std::string raw_log_text(std::string_view device_id, util::WallTime exported_at,
                         const std::optional<std::string>& exported_by, const nlohmann::json& source,
                         const std::vector<scale::runner::MonitorEntry>& entries);

// Anyone signed in (need 0) writes the raw log of device `id` (no entries when it is not running)
// and answers the file's full path. With `redact` the signed-in person's name is left out. Fails
// with the access check's or the file writer's sentence; no audit entry is written then.
[[nodiscard]] util::Result<std::string> monitor_export(const core::AppHandle& app, vehicle::Store& store,
                                                       operators::Operators& ops, const serial::Reader& reader,
                                                       std::string_view id, bool redact,
                                                       const util::Clock& clock = util::system_clock());

}  // namespace devices
