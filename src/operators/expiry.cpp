#include "operators/expiry.h"

#include <vector>

#include "operators/people.h"
#include "operators/settings.h"

namespace operators {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysSurelyPast = 3;

enum class Stored { none, unreadable, text };

// The stored session copy: none (no row, or the read failed), unreadable, or its text.
std::pair<Stored, std::string> stored_session(core::Connection& db) {
  auto query = db.prepare("SELECT value FROM console_settings WHERE key = ?1", kSessionKey);
  if (!query) return {Stored::none, {}};
  auto row = query->step();
  if (!row || !*row) return {Stored::none, {}};
  if (query->column_type(0) != core::ValueType::text) return {Stored::unreadable, {}};
  return {Stored::text, query->column_text(0)};
}

void delete_stored_session(core::Connection& db) {
  (void)db.execute("DELETE FROM console_settings WHERE key = ?1", kSessionKey);
}

}  // namespace

bool shift_end_passed(std::span<const std::string> shift_ends, std::int64_t started_at, std::int64_t now,
                      const LocalZone& zone) {
  if (started_at >= now) return false;
  std::vector<int> minutes;
  for (const auto& entry : shift_ends) {
    if (auto minute = read_time_of_day(entry)) minutes.push_back(*minute);
  }
  if (minutes.empty()) return false;
  // A time of day is skipped on at most one date in a row (the day the clock jumps over it), so a
  // session that began three or more days ago has passed it. Answering here also keeps a damaged
  // stored start time from walking millions of dates.
  if (started_at <= now - kDaysSurelyPast * kSecondsPerDay) return true;
  const std::int64_t last = zone.local_day(now);
  for (std::int64_t day = zone.local_day(started_at); day <= last; ++day) {
    for (int minute : minutes) {
      const auto at = zone.instant(day, minute);
      if (at && started_at < *at && *at <= now) return true;
    }
  }
  return false;
}

std::optional<std::string_view> session_expiry(const Operators& operators, core::Connection& db,
                                               std::int64_t started_at, std::int64_t last_active_at) {
  const Settings rules = Settings::load(db);
  const std::int64_t now = operators.now_seconds();
  // last_active_at <= now - idle: the same as now - last_active_at >= idle, without overflow for
  // a damaged stored time.
  if (last_active_at <= now - std::int64_t{rules.idle_minutes} * 60) return kSignOutIdle;
  if (shift_end_passed(rules.shift_ends, started_at, now, operators.zone())) return kSignOutShiftEnd;
  return std::nullopt;
}

std::optional<Session> restore_session(Operators& operators, core::Connection& db) {
  const auto [stored, text] = stored_session(db);
  if (stored == Stored::none) return std::nullopt;
  const auto saved = stored == Stored::text ? SavedSession::from_text(text) : std::nullopt;
  if (!saved) {
    delete_stored_session(db);
    return std::nullopt;
  }
  const auto person = find_operator(db, saved->operator_id, operators.now_seconds());
  if (!person || !person->active) {
    delete_stored_session(db);
    return std::nullopt;
  }
  const Actor actor{person->id, std::string(role_text(person->role))};
  if (auto reason = session_expiry(operators, db, saved->started_at, saved->last_active_at)) {
    delete_stored_session(db);
    operators.audit(db, {.action = "operator.signed_out", .actor = actor, .target = person->id,
                         .reason = std::string(*reason)});
    return std::nullopt;
  }
  Session session{.operator_id = saved->operator_id,
                  .name = person->name,
                  .role = person->role,
                  .started_at = saved->started_at,
                  .last_active_at = saved->last_active_at};
  operators.resume_session(session);
  operators.audit(db, {.action = "operator.session_resumed", .actor = actor, .target = person->id});
  return session;
}

}  // namespace operators
