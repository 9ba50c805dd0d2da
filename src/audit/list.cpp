#include "audit/list.h"

#include <algorithm>
#include <limits>
#include <string>

namespace audit {

std::vector<AuditEntry> list(core::Connection& db, std::optional<std::string_view> prefix,
                             std::optional<std::int64_t> before, std::int64_t limit) {
  std::string pattern(prefix.value_or(""));
  std::erase(pattern, '%');
  pattern += '%';
  std::vector<AuditEntry> entries;
  auto query = db.prepare("SELECT " + std::string(kEntryColumns) +
                              " FROM audit_log WHERE action LIKE ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3",
                          pattern, before.value_or(std::numeric_limits<std::int64_t>::max()),
                          std::clamp<std::int64_t>(limit, 1, 500));
  if (!query) return entries;
  for (;;) {
    auto row = query->step();
    if (!row || !*row) break;
    if (auto entry = entry_from_row(*query)) entries.push_back(*std::move(entry));
  }
  return entries;
}

std::optional<AuditEntry> tamper_warning(core::Connection& db) {
  auto detected = list(db, kTamperDetected, std::nullopt, 1);
  if (detected.empty()) return std::nullopt;
  auto acknowledged = list(db, kTamperAcknowledged, std::nullopt, 1);
  if (!acknowledged.empty() && acknowledged.front().seq > detected.front().seq) return std::nullopt;
  return std::move(detected.front());
}

}  // namespace audit
