// When a session ends by itself: the idle limit, shift ends in local time across daylight-saving
// changes, and the start-up restore of a saved session.
#include "operators/expiry.h"

#include <gtest/gtest.h>

#include <date/tz.h>

#include "operators/fixture.h"

namespace operators {
namespace {

using Role = OperatorRole;
using namespace std::chrono_literals;

// Unix seconds of a local wall-clock time in `zone_name` (the earlier one when it occurs twice).
std::int64_t local(const char* zone_name, int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  // locate_zone throws for a name the time-zone database does not have, so a mistyped zone stops
  // the test.
  const auto* zone = date::locate_zone(zone_name);
  const date::local_seconds at = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) +
                                 std::chrono::minutes(mm) + std::chrono::seconds(ss);
  // choose::earliest settles a time that occurs twice: 02:45 on 2024-10-27 in Berlin becomes 00:45
  // UTC, and the second 02:45 is 3600 seconds later. For a time skipped in spring it would give
  // the moment of the change.
  return zone->to_sys(at, date::choose::earliest).time_since_epoch().count();
}

// The rule under test: a shift end has passed when it lies after the start and not after now. With
// an end at 14:00 and a start at 13:50, 13:59:59 is too early and 14:00:00 counts, but a session
// started at 14:00:00 is not ended by that same moment.
TEST(ShiftEnds, LocalTimesAcrossDaylightSavingChanges) {
  const auto berlin = LocalZone::named("Europe/Berlin").value();
  const auto b = [](int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    return local("Europe/Berlin", y, m, d, hh, mm, ss);
  };
  // In the case started between the two 02:30s, the session runs from 00:45 to 01:45 UTC. The
  // second 02:30, at 01:30 UTC, falls inside, yet the answer is false because only the first, at
  // 00:30 UTC, counts. The damaged start is the smallest 64-bit value: it must be taken as long
  // ago, without date arithmetic overflowing.
  struct Case {
    const char* name;
    std::vector<std::string> ends;
    std::int64_t started, now;
    bool passed;
  } cases[] = {
      {"13:50 start, 14:00:00 now", {"14:00"}, b(2024, 6, 3, 13, 50), b(2024, 6, 3, 14, 0), true},
      {"13:50 start, 13:59:59 now", {"14:00"}, b(2024, 6, 3, 13, 50), b(2024, 6, 3, 13, 59, 59), false},
      {"started exactly at 14:00:00", {"14:00"}, b(2024, 6, 3, 14, 0), b(2024, 6, 3, 18, 0), false},
      {"night shift: 21:00 to 05:59", {"06:00"}, b(2024, 6, 3, 21, 0), b(2024, 6, 4, 5, 59), false},
      {"night shift: 21:00 to 06:00 next day", {"06:00"}, b(2024, 6, 3, 21, 0), b(2024, 6, 4, 6, 0), true},
      {"unreadable entries skipped, others apply", {"25:00", "", "14:00"}, b(2024, 6, 3, 13, 0), b(2024, 6, 3, 14, 1),
       true},
      {"only unreadable entries", {"25:00", "2pm"}, b(2024, 6, 1, 0, 0), b(2024, 6, 3, 0, 0), false},
      {"no entries", {}, b(2024, 6, 1, 0, 0), b(2024, 6, 3, 0, 0), false},
      {"list order does not matter", {"23:00", "14:00"}, b(2024, 6, 3, 13, 0), b(2024, 6, 3, 14, 0), true},
      // 2024-03-31: the clock jumps from 02:00 to 03:00; 02:30 does not exist that day.
      {"spring day: 02:30 skipped", {"02:30"}, b(2024, 3, 31, 0, 0), b(2024, 3, 31, 23, 0), false},
      {"spring day: 02:30 counts again the next day", {"02:30"}, b(2024, 3, 31, 0, 0), b(2024, 4, 1, 2, 30), true},
      {"spring day: 03:00 exists", {"03:00"}, b(2024, 3, 31, 0, 0), b(2024, 3, 31, 3, 0), true},
      // 2024-10-27: the clock goes back from 03:00 to 02:00; 02:30 occurs twice.
      {"autumn day: 02:30 counts at its first occurrence", {"02:30"}, b(2024, 10, 27, 0, 0),
       b(2024, 10, 27, 2, 30), true},
      {"autumn day: started between the two 02:30s", {"02:30"}, b(2024, 10, 27, 2, 45),
       local("Europe/Berlin", 2024, 10, 27, 2, 45) + 3600 /* the second 02:45 */, false},
      {"start in the future", {"14:00"}, b(2024, 6, 3, 15, 0), b(2024, 6, 3, 14, 30), false},
      {"started days ago", {"14:00"}, b(2024, 5, 1, 15, 0), b(2024, 6, 3, 12, 0), true},
      {"damaged start time", {"14:00"}, std::numeric_limits<std::int64_t>::min(), b(2024, 6, 3, 12, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shift_end_passed(c.ends, c.started, c.now, berlin), c.passed);
  }
}

TEST(ShiftEnds, LocalDatesAreTheZonesNotUtcs) {
  // 23:30 in New York is already the next day in UTC; 00:30 local the next day is a new local date.
  const auto new_york = LocalZone::named("America/New_York").value();
  // 23:30 in New York is 03:30 UTC on 4 June. Thirty minutes later it is 00:00 local, before the
  // 00:15 end; fifty minutes later it is 00:20, after it.
  const std::int64_t started = local("America/New_York", 2024, 6, 3, 23, 30);
  EXPECT_FALSE(shift_end_passed(std::vector<std::string>{"00:15"}, started, started + 30 * 60, new_york));
  EXPECT_TRUE(shift_end_passed(std::vector<std::string>{"00:15"}, started, started + 50 * 60, new_york));
  // This session starts at 23:50, just after that day's 23:45 end, and by 00:20 the next 23:45 has
  // not come. Started at 23:30 instead, as below, the session has the end inside it.
  EXPECT_FALSE(shift_end_passed(std::vector<std::string>{"23:45"}, started + 20 * 60, started + 50 * 60, new_york));
  EXPECT_TRUE(shift_end_passed(std::vector<std::string>{"23:45"}, started, started + 50 * 60, new_york));
}

class Expiry : public operators_test::OperatorsFixture {
 protected:
  // The Berlin zone makes the shift ends in these tests local times two hours ahead of the UTC
  // clock. The person has no PIN because the fixture's sign_in does not check one.
  Expiry() : OperatorsFixture(false, LocalZone::named("Europe/Berlin").value()) {
    add_person("op-ada", "Ada", Role::console_admin, std::nullopt);
  }
  // Asks only for the reason a session with these times would end; no one needs to be signed in.
  // The store stays locked while its connection is in use.
  std::optional<std::string_view> expiry(std::int64_t started, std::int64_t last_active) {
    auto locked = store_->lock();
    return session_expiry(*ops_, locked.connection(), started, last_active);
  }
  std::optional<Session> restore() {
    auto locked = store_->lock();
    return restore_session(*ops_, locked.connection());
  }
  std::int64_t now() const { return util::unix_seconds(clock_.now()); }
};

// With "{}" stored, the default limit of 15 minutes, or 900 seconds, applies, and reaching it is
// enough: 899 seconds idle is allowed, 900 is not.
TEST_F(Expiry, IdleLimitAndItsPrecedence) {
  const std::int64_t t = now();  // 14:00 local (12:00 UTC)
  // Activity in the future gives a negative idle time and so does not expire. With a limit of 0,
  // even zero seconds idle reaches it. Where both reasons hold, "idle" is the one reported. The
  // damaged value would overflow a plain subtraction from now and must still come out as idle.
  struct Case {
    const char* name;
    const char* rules;
    std::int64_t started, last_active;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"899 seconds idle", "{}", t - 899, t - 899, std::nullopt},
      {"900 seconds idle", "{}", t - 900, t - 900, "idle"},
      {"activity in the future", "{}", t - 5000, t + 60, std::nullopt},
      {"30 minutes allowed", R"({"idle_minutes":30})", t - 1000, t - 1000, std::nullopt},
      {"shift end passed", R"({"shift_ends":["13:55"]})", t - 600, t - 10, "shift_end"},
      {"idle wins over shift end", R"({"shift_ends":["13:55"]})", t - 3600, t - 3600, "idle"},
      {"idle 0 stored: always idle", R"({"idle_minutes":0})", t, t, "idle"},
      {"damaged last activity", "{}", t, std::numeric_limits<std::int64_t>::min(), "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same ops_ serves each case, so this shows that stored rules take effect without a
    // rebuild. Replacing the row also keeps one case's rules out of the next.
    set_setting(kSettingsKey, c.rules);
    EXPECT_EQ(expiry(c.started, c.last_active), c.reason);
  }
}

TEST_F(Expiry, RestoreResumesWithinTheIdleTime) {
  sign_in("op-ada");
  advance(5min);
  ops_->touch();
  {
    auto locked = store_->lock();
    // touch changes memory only, so this save is what carries the activity over the restart. With
    // it the session is 600 seconds idle at the restore; without it the stored time would be the
    // sign-in, 900 seconds back, and the session would have expired.
    ops_->save_session(locked.connection());
  }
  advance(10min);  // a restart 10 minutes after the last stored activity
  rebuild();
  // Building the state does not bring a session back; that takes the separate call to
  // restore_session.
  ASSERT_EQ(ops_->current(), std::nullopt);
  const auto resumed = restore();
  // Both times come from the stored copy. Resuming does not itself count as activity, so
  // last_active_at stays at 300 seconds and the idle time keeps running.
  const Session expected{.operator_id = "op-ada", .name = "Ada", .role = Role::console_admin,
                         .started_at = operators_test::kStartSeconds,
                         .last_active_at = operators_test::kStartSeconds + 300};
  EXPECT_EQ(resumed, expected);
  EXPECT_EQ(ops_->current(), expected);
  EXPECT_TRUE(setting(kSessionKey).has_value()) << "the stored copy stays";
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "operator.session_resumed");
  EXPECT_EQ(entry.actor_id, "op-ada");
  EXPECT_EQ(entry.actor_role, "console_admin");
  EXPECT_EQ(entry.target, "op-ada");
}

// The stored copy holds only the id and the two times, so name and role are read from the person's
// row. A role changed while the program was down therefore applies at once.
TEST_F(Expiry, RestoreTakesNameAndRoleFromTheRowNow) {
  sign_in("op-ada");
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("UPDATE operators SET name = 'Ada L.', role = 'operator' WHERE id = 'op-ada'")
                    .has_value());
  }
  rebuild();
  const auto resumed = restore();
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->name, "Ada L.");
  EXPECT_EQ(resumed->role, Role::operator_);
}

TEST_F(Expiry, RestoreEndsExpiredSessionsAndDropsBadCopies) {
  // The cases share one database and one clock and run in order, so time that passes in one
  // carries over to the next. Expired sessions are audited as signed out, while copies that are
  // unreadable, or whose person is gone or inactive, are dropped without an entry.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> audited;  // new actions
    bool copy_kept;
  } cases[] = {
      {"no stored copy", [] {}, {}, false},
      {"after the idle time",
       [&] {
         sign_in("op-ada");
         // Sixteen minutes exceeds the default limit of 15, and it also sets the clock to 14:16
         // local for the shift-end case that follows.
         advance(16min);
       },
       {"operator.signed_in", "operator.signed_out"},
       false},
      {"after a shift end",
       [&] {
         set_setting(kSettingsKey, R"({"shift_ends":["14:20"],"idle_minutes":600})");  // signed in at 14:16
         sign_in("op-ada");
         // It is now 14:26, past the 14:20 end, and ten minutes idle is far below the 600 allowed,
         // so only the shift end can be the reason.
         advance(10min);
       },
       {"operator.signed_in", "operator.signed_out"},
       false},
      {"operator_id a number",
       [&] { set_setting(kSessionKey, R"({"operator_id":7,"started_at":1,"last_active_at":1})"); },
       {},
       false},
      {"not JSON", [&] { set_setting(kSessionKey, "{"); }, {}, false},
      {"person gone",
       [&] { set_setting(kSessionKey, R"({"operator_id":"op-zed","started_at":1,"last_active_at":1})"); },
       {},
       false},
      {"person deactivated",
       [&] {
         sign_in("op-ada");
         // The one new entry expected is the sign-in made here; the restore adds no sign-out for a
         // person who is no longer active.
         set_active("op-ada", false);
       },
       {"operator.signed_in"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier case may have left: its rules and a deactivated op-ada.
    set_setting(kSettingsKey, "{}");
    set_active("op-ada", true);
    // Counted before arrange, so a case's own sign-in belongs to its expected actions.
    const auto before = audit_actions().size();
    c.arrange();
    // Drops the session held in memory, leaving the stored copy as the only thing restore can work
    // from.
    rebuild();
    EXPECT_EQ(restore(), std::nullopt);
    EXPECT_EQ(ops_->current(), std::nullopt);
    EXPECT_EQ(setting(kSessionKey).has_value(), c.copy_kept);
    const auto actions = audit_actions();
    EXPECT_EQ(std::vector<std::string>(actions.begin() + static_cast<std::ptrdiff_t>(before), actions.end()),
              c.audited);
  }
  const auto entries = audit_entries();
  // The log ends with the shift case's sign-in and sign-out, then the deactivated case's sign-in,
  // which puts the wanted entry second from the end. A new audited case placed after the shift
  // case would move it.
  const auto& shift = entries[entries.size() - 2];  // the shift-end case's sign-out
  EXPECT_EQ(shift.action, "operator.signed_out");
  EXPECT_EQ(shift.reason, "shift_end");
  EXPECT_EQ(shift.actor_id, "op-ada");
}

}  // namespace
}  // namespace operators
