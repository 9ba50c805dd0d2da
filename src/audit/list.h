// File: audit/list.h
//
// Reading the audit log by pages, and the tamper warning that is still open.
//
// Thread safety: called with the lock of vehicle::Store held by the caller.
//
//   auto page = audit::list(db, "operator.", std::nullopt, 100);     // newest first
//   auto older = audit::list(db, "operator.", page.back().seq, 100);
//   auto warning = audit::tamper_warning(db);   // an error: the log could not be checked
//   if (warning && *warning) show((*warning)->at);
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "audit/entry.h"
#include "core/connection.h"
#include "util/result.h"

namespace audit {

inline constexpr std::string_view kTamperDetected = "audit.tamper_detected";
inline constexpr std::string_view kTamperAcknowledged = "audit.tamper_acknowledged";

// Entries whose action begins with `prefix` (percent signs removed; an underscore matches any one
// character, ASCII letters match without regard to case, as SQL LIKE does), with a seq below
// `before` (none: no bound), newest first, at most `limit` brought into 1 to 500. A row that cannot
// be read as an entry is skipped; a failed step ends the list there; a failed query gives an empty
// list.
std::vector<AuditEntry> list(core::Connection& db, std::optional<std::string_view> prefix,
                             std::optional<std::int64_t> before, std::int64_t limit);

// What the console says when it cannot tell whether a tamper warning is open.
inline constexpr std::string_view kTamperUnchecked =
    "The console's audit log could not be checked for changes made outside the console.";

// The newest "audit.tamper_detected" entry unless an "audit.tamper_acknowledged" entry has a higher
// seq; none otherwise. A log that cannot be read (no table, a failed step, the newest detection or
// acknowledgement unreadable as an entry) is never taken as "no warning": it fails with
// kTamperUnchecked, after one line on stderr with the cause.
[[nodiscard]] util::Result<std::optional<AuditEntry>> tamper_warning(core::Connection& db);

}  // namespace audit
