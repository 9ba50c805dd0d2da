// File: operators/operators.h
//
// `operators::Operators`: the application state that says who is signed in on this console. Built
// once by console setup (build_operators) and kept for the whole run. It holds the signed-in
// session, the built-in "Hardware Tester" session of the hardware-test build, the PIN sealing box,
// the Console Admin approvals and the console-wide wrong-PIN state, each of the last three under a
// lock of its own, and the clock and local time zone everything here reads.
//
// Locks: every operation that takes a database connection is called with the lock of
// vehicle::Store held by the caller and never takes that lock itself. The order is always the store
// lock first, then one of the locks here, each held briefly and never across a database statement,
// an Argon2 computation or a server request. The approvals lock may be taken before the session
// lock (require_settings_approval), never the other way round. current() and touch() take only the
// session lock and may be called without the store lock.
//
//   auto operators = operators::build_operators(seal_key, version, hardware_test);
//   auto session = operators->current();          // signed-in person, else the built-in one
//   operators->sign_out(db, operators::kSignOutManual);
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "audit/entry.h"
#include "core/connection.h"
#include "operators/local_zone.h"
#include "operators/pin_seal.h"
#include "operators/session.h"
#include "operators/settings.h"
#include "util/clock.h"
#include "util/result.h"

namespace operators {

struct OperatorRow;
enum class Need : std::uint8_t;

// The acting person: operator id and role text.
using Actor = audit::Actor;

// Who checked the PIN of a sign-in: the server ("dravenley") or this console ("console").
enum class CheckedBy { server, console };

// A granted Console Admin approval.
struct Approval {
  std::string approver_id;
  std::optional<std::string> requested_by;  // who was signed in when it was granted
  util::MonoTime granted_at;
  ApprovalKind action = ApprovalKind::settings_change;
};

// How old an approval may be: one granted this long ago or longer is gone.
inline constexpr std::chrono::seconds kApprovalLifetime{120};

// The console-wide wrong-PIN state; nothing of it is stored.
struct PinLockout {
  std::optional<util::MonoTime> locked_until;  // PINs are refused until then
  std::uint32_t failures = 0;                  // wrong PINs since the last PIN that matched one person
  std::uint32_t in_flight = 0;                 // PIN attempts begun and not yet ended
};

// One counted wrong PIN.
struct WrongPin {
  std::uint32_t attempt = 0;       // `failures` after counting it
  std::uint64_t wait_seconds = 0;  // 0: no wait started
};

class Operators;

// A PIN attempt in progress: admitted by Operators::begin_pin_attempt and ended when it goes (its
// outcome, a match or a counted wrong PIN, is recorded before that). Move-only.
class PinAttempt {
 public:
  PinAttempt(PinAttempt&& other) noexcept : operators_(std::exchange(other.operators_, nullptr)) {}
  PinAttempt& operator=(PinAttempt&&) = delete;
  PinAttempt(const PinAttempt&) = delete;
  PinAttempt& operator=(const PinAttempt&) = delete;
  ~PinAttempt();

 private:
  friend class Operators;
  explicit PinAttempt(Operators* operators) : operators_(operators) {}
  Operators* operators_;
};

class Operators {
 public:
  // `built_in` is the hardware-test build's session (none otherwise). `clock` and `zone` must
  // outlive the state.
  Operators(std::string app_version, PinSealBox seal_box, std::optional<Session> built_in,
            const util::Clock& clock = util::system_clock(), LocalZone zone = LocalZone::system());
  Operators(const Operators&) = delete;
  Operators& operator=(const Operators&) = delete;

  // ---- Constant after construction ----
  const std::string& app_version() const { return app_version_; }
  const std::optional<Session>& built_in() const { return built_in_; }
  const PinSealBox& seal_box() const { return seal_box_; }
  const util::Clock& clock() const { return clock_; }
  const LocalZone& zone() const { return zone_; }
  // The clock's wall time in whole Unix seconds.
  std::int64_t now_seconds() const;

  // Appends `entry` to the audit log with this state's version and clock; a failure is dropped.
  // REQUIRES: the store lock is held.
  void audit(core::Connection& db, const audit::NewAuditEntry& entry) const;

  // ---- Sessions ----

  // The signed-in session; else the built-in one; else none. Takes only the session lock.
  std::optional<Session> current() const;
  // The signed-in session only (never the built-in one).
  std::optional<Session> signed_in() const;
  // Moves the signed-in session's last activity to now; nothing is stored. No signed-in session:
  // nothing happens (the built-in session is never touched).
  void touch();

  // Ends any running session (reason "switch"), starts one for `person` now, stores it and records
  // "operator.signed_in" with {"checked_by": ...}. Answers the new session. REQUIRES: store lock.
  Session sign_in(core::Connection& db, const OperatorRow& person, CheckedBy checked_by);
  // Takes the signed-in session out, always deletes the stored copy, and records
  // "operator.signed_out" with `reason` when a session was taken. Answers the ended session.
  // Database and audit failures are dropped. REQUIRES: store lock.
  std::optional<Session> sign_out(core::Connection& db, std::string_view reason);
  // Stores the signed-in session as it is now (nothing when none); a failure is dropped.
  // REQUIRES: store lock.
  void save_session(core::Connection& db);
  // Sets the signed-in session as restore_session found it; nothing is stored or recorded.
  void resume_session(Session session);

  // ---- Access ----

  // The acting person for `need` (access.h), or "No one can sign in on this console yet. ...",
  // "Sign in first." or "Only a Console Admin can do this. Ask them to sign in.". A pass touches
  // the session. REQUIRES: store lock.
  [[nodiscard]] util::Result<Actor> require(core::Connection& db, Need need);

  // ---- Approvals ----

  // Keeps `approval` under a new random UUID v4 and answers that id. No approval is dropped here.
  std::string grant_approval(Approval approval);
  // Uses the approval `id` for `action`, under the approvals lock: first drops every approval
  // kApprovalLifetime old or older, then takes `id` out ("The approval has expired. Ask for it
  // again." when it is not held). From then on it is used up, whether it fits or not. It fits when
  // it was granted for `action` and asked for by the operator current() answers now (both none
  // fits too); else "That approval was given for something else.". Answers the approver's id.
  [[nodiscard]] util::Result<std::string> use_approval(std::string_view id, ApprovalKind action);
  std::size_t approvals_held() const;

  // ---- PIN lock-out ----

  // "Wait {} seconds before trying another PIN." while a wait runs (whole seconds left, at least 1).
  std::optional<std::string> pin_wait() const;
  // Admits one PIN attempt, under the lock-out lock: refused with pin_wait()'s sentence while a
  // wait runs, and with "Wait 1 seconds before trying another PIN." while other attempts are in
  // progress whose failures could start a wait before this one is counted (failures + attempts in
  // progress >= `max_attempts`). So attempts made at the same moment cannot slip past a wait.
  [[nodiscard]] util::Result<PinAttempt> begin_pin_attempt(std::uint32_t max_attempts);
  // Counts one wrong PIN: failures + 1; past `max_attempts` a wait of 2^(failures - max_attempts)
  // seconds, at most `lockout_minutes` minutes, starts now.
  WrongPin count_wrong_pin(std::uint32_t max_attempts, std::uint32_t lockout_minutes);
  // Clears the count and any wait (a PIN matched one person, or the server accepted one).
  void clear_pin_lockout();
  PinLockout pin_lockout() const;

 private:
  friend class PinAttempt;
  void end_pin_attempt();

  // Constant after construction.
  const std::string app_version_;
  const PinSealBox seal_box_;
  const std::optional<Session> built_in_;
  const util::Clock& clock_;
  const LocalZone zone_;

  mutable std::mutex session_mutex_;
  std::optional<Session> session_;  // guarded by session_mutex_

  mutable std::mutex approvals_mutex_;                     // acquired before session_mutex_
  std::map<std::string, Approval, std::less<>> approvals_;  // guarded by approvals_mutex_

  mutable std::mutex lockout_mutex_;
  PinLockout lockout_;  // guarded by lockout_mutex_
};

// The built-in session of the hardware-test build.
inline constexpr std::string_view kHardwareTesterId = "hardware-test";
inline constexpr std::string_view kHardwareTesterName = "Hardware Tester";

// Builds the state as console setup does: the PIN sealing box of `pin_seal_key` (fails with
// "The PIN key is damaged." unless it is 32 bytes), no signed-in session, no approvals, the
// lock-out cleared, and in the hardware-test build the built-in session ("hardware-test",
// "Hardware Tester", console_admin, started and last active now).
[[nodiscard]] util::Result<std::shared_ptr<Operators>> build_operators(
    std::span<const std::uint8_t> pin_seal_key, std::string app_version, bool hardware_test,
    const util::Clock& clock = util::system_clock(), LocalZone zone = LocalZone::system());

}  // namespace operators
