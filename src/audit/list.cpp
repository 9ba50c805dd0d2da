/*
 * Reads log entries newest first and works out whether a tamper warning is still open. Both jobs
 * share one prepared query, but they treat failure differently: list returns what it managed to
 * read, while the warning path passes every error up, so that an unreadable log is not mistaken
 * for a quiet one.
 */
#include "audit/list.h"
#include "util/log.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace audit {
namespace {

// The statement behind every page: entries whose action is LIKE the prefix, below `before`.
util::Result<core::Statement> page_query(core::Connection& db, std::optional<std::string_view> prefix,
                                         std::optional<std::int64_t> before, std::int64_t limit) {
  // The prefix "oper%ator." becomes the pattern "operator.%". No prefix leaves "%" alone, which
  // matches any action.
  std::string pattern(prefix.value_or(""));
  std::erase(pattern, '%');
  pattern += '%';
  // The bound is strict, so passing the last seq of one page starts the next without repeating it.
  // A limit of 0 becomes 1 and 900 becomes 500.
  return db.prepare("SELECT " + std::string(kEntryColumns) +
                        " FROM audit_log WHERE action LIKE ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3",
                    pattern, before.value_or(std::numeric_limits<std::int64_t>::max()),
                    std::clamp<std::int64_t>(limit, 1, 500));
}

// The newest entry whose action begins with `prefix`, or none; any failure to read it is an error.
util::Result<std::optional<AuditEntry>> newest(core::Connection& db, std::string_view prefix) {
  UTIL_ASSIGN_OR_RETURN(core::Statement query, page_query(db, prefix, std::nullopt, 1));
  UTIL_ASSIGN_OR_RETURN(const bool found, query.step());
  if (!found) return std::optional<AuditEntry>();
  // An unreadable row is an error here, where list would skip it and go on to an older one.
  UTIL_ASSIGN_OR_RETURN(AuditEntry entry, entry_from_row(query));
  return std::optional<AuditEntry>(std::move(entry));
}

util::Result<std::optional<AuditEntry>> read_tamper_warning(core::Connection& db) {
  UTIL_ASSIGN_OR_RETURN(auto detected, newest(db, kTamperDetected));
  if (!detected) return std::nullopt;
  UTIL_ASSIGN_OR_RETURN(auto acknowledged, newest(db, kTamperAcknowledged));
  // A detection at seq 40 with an acknowledgement at 42 gives none; a further detection at 50
  // opens the warning again.
  if (acknowledged && acknowledged->seq > detected->seq) return std::nullopt;
  return detected;
}

}  // namespace

std::vector<AuditEntry> list(core::Connection& db, std::optional<std::string_view> prefix,
                             std::optional<std::int64_t> before, std::int64_t limit) {
  std::vector<AuditEntry> entries;
  auto query = page_query(db, prefix, before, limit);
  if (!query) return entries;
  for (;;) {
    auto row = query->step();
    // Ends the loop both at the last row and at a failed step, keeping the entries gathered so
    // far.
    if (!row || !*row) break;
    if (auto entry = entry_from_row(*query)) entries.push_back(*std::move(entry));
  }
  return entries;
}

util::Result<std::optional<AuditEntry>> tamper_warning(core::Connection& db) {
  auto warning = read_tamper_warning(db);
  if (warning) return warning;
  // The cause goes to the log, and the caller gets the fixed text.
  util::log_line("audit: the tamper state could not be read: {}", warning.error());
  return util::fail(std::string(kTamperUnchecked));
}

}  // namespace audit
