// File: operators/expiry.h
//
// When a session ends by itself: after `idle_minutes` without activity, or when a local shift end
// (`shift_ends`, local wall-clock times "%H:%M") passes after the session started. The sign-out
// watcher (watcher.h) applies the decision every 15 seconds, and restore_session once at start-up
// to the session saved before the program closed.
//
// Thread safety: the calls that take a connection run with the lock of vehicle::Store held by the
// caller. shift_end_passed is a pure function.
//
//   if (auto reason = operators::session_expiry(ops, db, s.started_at, s.last_active_at))
//     ops.sign_out(db, *reason);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/connection.h"
#include "operators/local_zone.h"
#include "operators/operators.h"
#include "operators/session.h"

namespace operators {

// True when some shift end lies in (started_at, now]: for every local date from that of
// `started_at` to that of `now`, and every entry in list order, the entry on that date in `zone`
// (an entry that is not a time of day is skipped; a time the clock jumps over on that date is
// skipped; a time that occurs twice counts at its earlier occurrence).
bool shift_end_passed(std::span<const std::string> shift_ends, std::int64_t started_at, std::int64_t now,
                      const LocalZone& zone);

// Why the session must end now: "idle" when now - last_active_at >= idle_minutes * 60 (checked
// first; a last activity in the future never counts as idle), "shift_end" when a shift end passed
// since `started_at`, else none. Reads the console rules, the clock and the zone of `operators`.
// REQUIRES: the store lock is held.
std::optional<std::string_view> session_expiry(const Operators& operators, core::Connection& db,
                                               std::int64_t started_at, std::int64_t last_active_at);

// Brings the session saved before the program closed back, at start-up (under the store lock,
// after the software-version check). No stored copy or a read failure: nothing. An unreadable copy,
// or one naming a person who is gone or inactive: the copy is deleted, nothing recorded. A copy
// that session_expiry ends: deleted and "operator.signed_out" recorded with the reason. Otherwise
// the session is set again with the saved times and the person's current name and role, and
// "operator.session_resumed" is recorded; the stored copy stays. Answers the resumed session.
std::optional<Session> restore_session(Operators& operators, core::Connection& db);

}  // namespace operators
