/*
 * Compares the running version with the one kept in the settings table and, when they differ,
 * appends an audit entry before storing the new one. An unchanged version writes nothing.
 */
#include "lib/app_version.h"

#include <optional>
#include <string>

#include "audit/log.h"
#include "core/product_config.h"

namespace lib {
namespace {

// The kept version; none when there is no row or the read fails.
std::optional<std::string> kept_version(core::Connection& db) {
  auto query = db.prepare("SELECT value FROM console_settings WHERE key = 'app-version'");
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  return query->column_text(0);
}

}  // namespace

void check_app_version(vehicle::Store& store) {
  check_app_version(store, core::product_config().product_details.version);
}

void check_app_version(vehicle::Store& store, std::string_view running_version, const util::Clock& clock) {
  // Held to the end, so the read, the audit entry and the write happen under one store lock.
  auto locked = store.lock();
  core::Connection& db = locked.connection();
  const auto kept = kept_version(db);
  // A missing value never equals a version, so a first start counts as a change and is recorded
  // without an old value.
  if (kept == running_version) return;
  std::optional<nlohmann::json> old_value;
  if (kept) old_value = nlohmann::json(*kept);
  audit::append_or_log(db,
                       {.action = "software.version_changed",
                        .old_value = old_value,
                        .new_value = nlohmann::json(std::string(running_version))},
                       running_version, clock);
  (void)db.execute("INSERT OR REPLACE INTO console_settings (key, value) VALUES ('app-version', ?1)",
                   running_version);
}

}  // namespace lib
