// File: operators/session.h
//
// Who is signed in: the role of a person, the signed-in `Session` with its JSON answer form, and
// `SavedSession`, the copy kept in the `console_settings` row `operator-session` so that a restart
// does not sign the person out.
//
// Times are whole Unix seconds (UTC). Thread safety: plain values and pure functions.
//
//   operators::Session s{.operator_id = "op-1", .name = "Ada", .role = OperatorRole::console_admin,
//                        .started_at = now, .last_active_at = now};
//   answer = s.to_json();                      // {"operator_id":..,"name":..,"role":..,"started_at":..}
//   stored = SavedSession::of(s).to_text();    // {"operator_id":..,"started_at":..,"last_active_at":..}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace operators {

// "operator" or "console_admin" in JSON, in `operators.role` and as an audit entry's actor role.
enum class OperatorRole { operator_, console_admin };

std::string_view role_text(OperatorRole role);
// Exactly "console_admin" is a Console Admin; any other text reads as an operator.
OperatorRole role_from_text(std::string_view text);

// The `console_settings` key of the stored session copy.
inline constexpr std::string_view kSessionKey = "operator-session";

// The sign-out reasons of the audit entry "operator.signed_out".
inline constexpr std::string_view kSignOutIdle = "idle";
inline constexpr std::string_view kSignOutShiftEnd = "shift_end";
inline constexpr std::string_view kSignOutSwitch = "switch";
inline constexpr std::string_view kSignOutManual = "manual";
inline constexpr std::string_view kSignOutRemoved = "removed_in_dravenley";
inline constexpr std::string_view kSignOutDisconnected = "console_disconnected";

struct Session {
  std::string operator_id;  // the person's id as the server gave it (`operators.id`)
  std::string name;
  OperatorRole role = OperatorRole::operator_;
  std::int64_t started_at = 0;
  std::int64_t last_active_at = 0;

  // {"operator_id", "name", "role", "started_at"} in that order; never `last_active_at`.
  nlohmann::ordered_json to_json() const;
  bool operator==(const Session&) const = default;
};

struct SavedSession {
  std::string operator_id;
  std::int64_t started_at = 0;
  std::int64_t last_active_at = 0;

  static SavedSession of(const Session& session);

  // Compact {"operator_id":..,"started_at":..,"last_active_at":..}, in that order.
  std::string to_text() const;
  // Other keys are ignored. None for a missing or repeated key, a value of the wrong type (an id
  // that is not text, a time that is not an integer) or anything but white space after the object.
  static std::optional<SavedSession> from_text(std::string_view text);

  bool operator==(const SavedSession&) const = default;
};

}  // namespace operators
