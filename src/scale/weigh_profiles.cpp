/*
 * Reads and writes the profile documents with single SQL statements on the caller's connection,
 * `imported_bodies` being built on `imported` so that both give the same rows in the same order.
 */
#include "scale/weigh_profiles.h"

#include <utility>

#include "util/time_text.h"

namespace scale::weigh_profiles {

std::vector<StoredProfile> imported(core::Connection& db) {
  std::vector<StoredProfile> documents;
  auto query = db.prepare("SELECT id, body FROM weigh_profiles ORDER BY id");
  if (!query) return {};
  for (;;) {
    auto row = query->step();
    // A step that fails midway drops the rows already read, so a partial list is not passed off as
    // the stored set.
    if (!row) return {};
    if (!*row) break;
    if (query->column_type(0) != core::ValueType::text || query->column_type(1) != core::ValueType::text) continue;
    documents.push_back({query->column_text(0), query->column_text(1)});
  }
  return documents;
}

std::vector<std::string> imported_bodies(core::Connection& db) {
  std::vector<std::string> bodies;
  for (auto& stored : imported(db)) bodies.push_back(std::move(stored.body));
  return bodies;
}

util::Status save(core::Connection& db, std::string_view id, std::string_view body,
                  const std::optional<std::string>& by, const util::Clock& clock) {
  // Replacing rewrites the whole row, so the time and the importer are those of the latest save.
  return db.execute(
      "INSERT OR REPLACE INTO weigh_profiles (id, body, imported_at, imported_by) VALUES (?1, ?2, ?3, ?4)", id, body,
      util::rfc3339_utc_offset(clock.now()), by);
}

util::Status remove(core::Connection& db, std::string_view id) {
  return db.execute("DELETE FROM weigh_profiles WHERE id = ?1", id);
}

}  // namespace scale::weigh_profiles
