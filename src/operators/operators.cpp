/*
 * Holds the console's sign-in state in memory and mirrors the signed-in session to
 * console_settings, from where it can be resumed after a restart. Signing in or out changes the
 * session under its mutex, releases that, and only then writes to the database and the audit log.
 * A PIN check is admitted by begin_pin_attempt, records its outcome through count_wrong_pin or
 * clear_pin_lockout, and ends when its PinAttempt is destroyed. Approvals are kept by id until
 * use_approval takes them out or finds them too old.
 */
#include "operators/operators.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "audit/log.h"
#include "operators/people.h"
#include "util/uuid.h"

namespace operators {
namespace {

constexpr const char* kApprovalExpired = "The approval has expired. Ask for it again.";
constexpr const char* kApprovalElsewhere = "That approval was given for something else.";

std::string wait_sentence(std::int64_t seconds) {
  // Callers pass whole seconds cut down from a finer duration, so 0.4 seconds left arrives as 0
  // and is shown as 1.
  return fmt::format("Wait {} seconds before trying another PIN.", std::max<std::int64_t>(seconds, 1));
}

// 2^over seconds, never more than `cap_seconds` (the cap applies directly from 2^64 on).
std::uint64_t doubling_wait(std::uint64_t over, std::uint64_t cap_seconds) {
  // Shifting a 64-bit value by 64 or more is undefined, hence the early return. With a cap of 900,
  // over = 3 gives 8 seconds and over = 10 gives 1024, cut to 900.
  if (over >= 64) return cap_seconds;
  return std::min<std::uint64_t>(std::uint64_t{1} << over, cap_seconds);
}

}  // namespace

PinAttempt::~PinAttempt() {
  // A moved-from attempt holds null, so each admission is counted down once. It also matters in
  // begin_pin_attempt, where a temporary dies while the lock-out mutex is held and must not lock
  // it again.
  if (operators_) operators_->end_pin_attempt();
}

Operators::Operators(std::string app_version, PinSealBox seal_box, std::optional<Session> built_in,
                     const util::Clock& clock, LocalZone zone)
    : app_version_(std::move(app_version)),
      seal_box_(std::move(seal_box)),
      built_in_(std::move(built_in)),
      clock_(clock),
      zone_(zone) {}

std::int64_t Operators::now_seconds() const { return util::unix_seconds(clock_.now()); }

void Operators::audit(core::Connection& db, const audit::NewAuditEntry& entry) const {
  audit::append_or_log(db, entry, app_version_, clock_);
}

// ---- Sessions ----

std::optional<Session> Operators::current() const {
  std::lock_guard lock(session_mutex_);
  return session_ ? session_ : built_in_;
}

std::optional<Session> Operators::signed_in() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

void Operators::touch() {
  const std::int64_t now = now_seconds();
  std::lock_guard lock(session_mutex_);
  // Only the copy in memory moves on; the stored one keeps its older activity time until the
  // session is saved again.
  if (session_) session_->last_active_at = now;
}

Session Operators::sign_in(core::Connection& db, const OperatorRow& person, CheckedBy checked_by) {
  // current() may also answer the built-in session. sign_out then finds no signed-in session, so
  // it deletes any stored copy and records nothing.
  if (current()) sign_out(db, kSignOutSwitch);
  const std::int64_t now = now_seconds();
  Session session{.operator_id = person.id,
                  .name = person.name,
                  .role = person.role,
                  .started_at = now,
                  .last_active_at = now};
  {
    // The scope must close before save_session, which locks the same non-recursive mutex through
    // signed_in().
    std::lock_guard lock(session_mutex_);
    session_ = session;
  }
  save_session(db);
  const Actor actor{session.operator_id, std::string(role_text(session.role))};
  audit(db, {.action = "operator.signed_in",
             .actor = actor,
             .target = session.operator_id,
             .new_value = nlohmann::json{{"checked_by", checked_by == CheckedBy::server ? "dravenley" : "console"}}});
  return session;
}

std::optional<Session> Operators::sign_out(core::Connection& db, std::string_view reason) {
  std::optional<Session> ended;
  {
    std::lock_guard lock(session_mutex_);
    // Swapping takes the session out in one step, so of two simultaneous calls only one receives
    // it and records the sign-out.
    ended.swap(session_);
  }
  (void)db.execute("DELETE FROM console_settings WHERE key = ?1", kSessionKey);
  if (ended) {
    audit(db, {.action = "operator.signed_out",
               .actor = Actor{ended->operator_id, std::string(role_text(ended->role))},
               .target = ended->operator_id,
               .reason = std::string(reason)});
  }
  return ended;
}

void Operators::save_session(core::Connection& db) {
  auto session = signed_in();
  if (!session) return;
  (void)db.execute("INSERT OR REPLACE INTO console_settings (key, value) VALUES (?1, ?2)", kSessionKey,
                   SavedSession::of(*session).to_text());
}

void Operators::resume_session(Session session) {
  std::lock_guard lock(session_mutex_);
  session_ = std::move(session);
}

// ---- Approvals ----

std::string Operators::grant_approval(Approval approval) {
  std::string id = util::uuid_v4();
  std::lock_guard lock(approvals_mutex_);
  approvals_.insert_or_assign(id, std::move(approval));
  return id;
}

util::Result<std::string> Operators::use_approval(std::string_view id, ApprovalKind action) {
  const util::MonoTime now = clock_.monotonic();
  std::lock_guard lock(approvals_mutex_);
  // Old entries go before the lookup, so an unknown, used or expired id gets the same answer. Ages
  // are cut to whole seconds: 119.9 counts as 119 and stays, 120 is dropped. The monotonic clock
  // keeps wall-clock changes from altering an approval's age.
  std::erase_if(approvals_, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.granted_at) >= kApprovalLifetime;
  });
  auto found = approvals_.find(id);
  if (found == approvals_.end()) return util::fail(kApprovalExpired);
  // Moved out first because erasing invalidates the iterator. The erase comes before the
  // comparison, so a mismatched use also consumes the approval.
  const Approval approval = std::move(found->second);
  approvals_.erase(found);

  // Lock order: approvals, then session (inside current()).
  const auto person = current();
  const std::optional<std::string> acting = person ? std::optional(person->operator_id) : std::nullopt;
  if (approval.action != action || approval.requested_by != acting) return util::fail(kApprovalElsewhere);
  return approval.approver_id;
}

std::size_t Operators::approvals_held() const {
  std::lock_guard lock(approvals_mutex_);
  return approvals_.size();
}

// ---- PIN lock-out ----

std::optional<std::string> Operators::pin_wait() const {
  const util::MonoTime now = clock_.monotonic();
  std::lock_guard lock(lockout_mutex_);
  if (!lockout_.locked_until || *lockout_.locked_until <= now) return std::nullopt;
  return wait_sentence(std::chrono::duration_cast<std::chrono::seconds>(*lockout_.locked_until - now).count());
}

util::Result<PinAttempt> Operators::begin_pin_attempt(std::uint32_t max_attempts) {
  const util::MonoTime now = clock_.monotonic();
  std::lock_guard lock(lockout_mutex_);
  if (lockout_.locked_until && *lockout_.locked_until > now)
    return util::fail(
        wait_sentence(std::chrono::duration_cast<std::chrono::seconds>(*lockout_.locked_until - now).count()));
  // With max_attempts 5 and 4 failures, one attempt in progress makes 5 and a second is refused. A
  // lone attempt skips this test; otherwise nobody could try again after a wait once the failures
  // had reached the limit.
  if (lockout_.in_flight > 0 && std::uint64_t{lockout_.failures} + lockout_.in_flight >= max_attempts)
    return util::fail(wait_sentence(1));
  ++lockout_.in_flight;
  return PinAttempt(this);
}

void Operators::end_pin_attempt() {
  std::lock_guard lock(lockout_mutex_);
  --lockout_.in_flight;
}

WrongPin Operators::count_wrong_pin(std::uint32_t max_attempts, std::uint32_t lockout_minutes) {
  const util::MonoTime now = clock_.monotonic();
  std::lock_guard lock(lockout_mutex_);
  // Stops at the maximum, since wrapping to 0 would end the waits.
  if (lockout_.failures < std::numeric_limits<std::uint32_t>::max()) ++lockout_.failures;
  std::uint64_t wait = 0;
  // With max_attempts 5, the fifth wrong PIN starts no wait, the sixth starts 2 seconds and the
  // seventh 4.
  if (lockout_.failures > max_attempts)
    wait = doubling_wait(lockout_.failures - max_attempts, std::uint64_t{lockout_minutes} * 60);
  // A lockout_minutes of 0 caps the wait at 0, which clears the lock instead of setting one that
  // ends at once.
  if (wait > 0)
    lockout_.locked_until = now + std::chrono::seconds(wait);
  else
    lockout_.locked_until.reset();
  return {lockout_.failures, wait};
}

void Operators::clear_pin_lockout() {
  std::lock_guard lock(lockout_mutex_);
  // in_flight stays as it is: attempts still in progress will each subtract one, and the unsigned
  // count would wrap below zero.
  lockout_.failures = 0;
  lockout_.locked_until.reset();
}

PinLockout Operators::pin_lockout() const {
  std::lock_guard lock(lockout_mutex_);
  return lockout_;
}

util::Result<std::shared_ptr<Operators>> build_operators(std::span<const std::uint8_t> pin_seal_key,
                                                         std::string app_version, bool hardware_test,
                                                         const util::Clock& clock, LocalZone zone) {
  auto seal_box = PinSealBox::from_seal_key(pin_seal_key);
  if (!seal_box) return util::fail(seal_box.error());
  std::optional<Session> built_in;
  // This session is passed separately from the signed-in one, so sign_out never removes it and
  // current() returns to it afterwards.
  if (hardware_test) {
    const std::int64_t now = util::unix_seconds(clock.now());
    built_in = Session{.operator_id = std::string(kHardwareTesterId),
                       .name = std::string(kHardwareTesterName),
                       .role = OperatorRole::console_admin,
                       .started_at = now,
                       .last_active_at = now};
  }
  return std::make_shared<Operators>(std::move(app_version), *std::move(seal_box), std::move(built_in), clock, zone);
}

}  // namespace operators
