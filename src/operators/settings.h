// File: operators/settings.h
//
// The console rules: seven settings the organization's server decides for every console (idle
// sign-out, shift ends, wrong PINs before the console waits, the longest wait, the PIN rule of
// weight locks, the manual-entry switch of the screens, and the actions that need a second Console
// Admin's approval). The console keeps the last rules it accepted in the `console_settings` row
// `operator-settings` and works with the defaults until then. Every reader calls Settings::load;
// no copy is kept in memory, so an accepted change holds from the next check on.
//
// Thread safety: every call that takes a connection runs under the lock of vehicle::Store, held by
// the caller. The rest are pure functions.
//
//   const auto rules = operators::Settings::load(db);
//   if (rules.needs_approval(ApprovalKind::settings_change)) ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "util/clock.h"
#include "util/result.h"

namespace operators {

class Operators;

// What an approval is for; the names are matched exactly (case-sensitive).
enum class ApprovalKind : std::uint8_t {
  manual_entry,
  tare_override,
  reweigh,
  void_,  // "void"
  correction,
  reprint,
  out_of_range,
  settings_change,
};

inline constexpr std::array<std::string_view, 8> kApprovalKindNames = {
    "manual_entry", "tare_override", "reweigh", "void", "correction", "reprint", "out_of_range", "settings_change"};

std::string_view as_str(ApprovalKind kind);
std::optional<ApprovalKind> approval_kind_from_name(std::string_view name);

// The `console_settings` keys of this module.
inline constexpr std::string_view kSettingsKey = "operator-settings";
inline constexpr std::string_view kSettingsSyncedAtKey = "operator-settings-synced-at";

struct Settings {
  std::uint32_t idle_minutes = 15;
  std::vector<std::string> shift_ends;  // local times of day, "%H:%M"
  std::uint32_t max_attempts = 5;
  std::uint32_t lockout_minutes = 15;
  bool pin_to_lock = false;
  bool manual_entry = false;
  // Default: every kind but settings_change, in kind order.
  std::vector<ApprovalKind> approvals = {ApprovalKind::manual_entry, ApprovalKind::tare_override,
                                         ApprovalKind::reweigh,      ApprovalKind::void_,
                                         ApprovalKind::correction,   ApprovalKind::reprint,
                                         ApprovalKind::out_of_range};

  // The stored rules; the defaults when there is no row, the read fails or the text is unreadable
  // (never a mix of stored values and defaults). Stored values are not checked against the bounds of
  // apply_console_rules. Never fails.
  static Settings load(core::Connection& db);

  // Reads rules from a JSON value (the server's answer) or text (the stored copy). An object whose
  // seven keys may each be missing (then the default; other keys ignored, a repeated key refused),
  // or an array of at most seven values in field order. Numbers are integers 0 to 4294967295,
  // `shift_ends` an array of strings (not checked here), the booleans true or false, `approvals` an
  // array of names, each a string or an object {name: null}. None when any point fails.
  static std::optional<Settings> from_value(const nlohmann::json& value);
  static std::optional<Settings> from_text(std::string_view text);

  // The seven keys in field order, `approvals` as names: the stored form and the audit values.
  nlohmann::ordered_json to_value() const;
  // to_value() as compact text: the value of the `operator-settings` row.
  std::string to_text() const;

  bool needs_approval(ApprovalKind kind) const;

  bool operator==(const Settings&) const = default;
};

// Minutes after midnight of a time of day written "%H:%M": exactly two digits of hours 00 to 23,
// a colon and two digits of minutes 00 to 59. None for anything else.
std::optional<int> read_time_of_day(std::string_view text);

// Checks rules taken from the server and stores them when they differ from the stored ones.
// Answers whether they changed, or the refusal: every failed bound, in the order idle minutes
// (1 to 1440), wrong PINs (3 to 20), longest wait (1 to 60), then each shift end that is not a time
// of day, joined by single spaces; nothing is written then. Accepted rules always move
// `operator-settings-synced-at` to now; a change is written and recorded as
// "operators.settings_changed" (reason "Taken from Dravenley"). A failed write of the rules is the
// database's error text. REQUIRES: the caller holds the store lock.
[[nodiscard]] util::Result<bool> apply_console_rules(const Operators& operators, core::Connection& db,
                                                     const Settings& rules);

// UTC `t` as RFC 3339 text with the offset "+00:00" and 0, 3, 6 or 9 fraction digits: the fewest
// that show its nanoseconds exactly.
std::string rfc3339_utc_offset(util::WallTime t);

}  // namespace operators
