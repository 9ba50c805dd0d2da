// File: audit/entry.h
//
// One entry of the hash-chained audit log: the stored record (`AuditEntry`), what a caller hands
// over to record an action (`NewAuditEntry`), the entry hash, and the reading of an `audit_log` row.
//
// The entry hash is SHA-256 over the bytes of
//
//   prev_hash + "\n" + canonical content
//
// in lowercase hexadecimal, where the canonical content is the compact canonical JSON text (members
// ordered by name byte by byte, nested objects too; absent values as null) of an object with exactly
// the members action, actor_id, actor_role, app_version, approver_id, at, id, new_value, old_value,
// reason and target. `seq`, `prev_hash`, `hash` and `synced` stay out of it. The first entry's
// `prev_hash` is kGenesisHash.
//
// Thread safety: everything here is a pure function of its arguments.
//
//   auto hash = audit::entry_hash(entry.prev_hash, entry);
//   if (!hash || *hash != entry.hash) report_broken(entry.seq);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "util/result.h"

namespace audit {

// The `prev_hash` of the first entry: 64 zero digits.
inline constexpr std::string_view kGenesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

// The fifteen columns every reader of whole entries selects, in the order entry_from_row reads them.
inline constexpr std::string_view kEntryColumns =
    "seq, id, at, actor_id, actor_role, approver_id, action, target, old_value, new_value, reason, "
    "app_version, prev_hash, hash, synced_at";

// One row of `audit_log`.
struct AuditEntry {
  std::int64_t seq = 0;  // from 1 upward without gaps, given by the database
  std::string id;        // UUID v4, lowercase hyphenated
  std::string at;        // UTC, RFC 3339 with milliseconds and "Z"
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_role;  // present exactly when actor_id is
  std::optional<std::string> approver_id;
  std::string action;  // dotted lower case, e.g. "device.renamed"
  std::optional<std::string> target;
  std::optional<nlohmann::json> old_value;
  std::optional<nlohmann::json> new_value;
  std::optional<std::string> reason;
  std::string app_version;
  std::string prev_hash;  // the previous entry's hash, or kGenesisHash
  std::string hash;       // 64 lowercase hex digits
  bool synced = false;    // synced_at is set; the console never sets it

  // The JSON form: seq, id, at, actor_id, actor_role, approver_id, action, target, old_value,
  // new_value, reason, app_version, prev_hash, hash, synced, in that order; absent values as null.
  nlohmann::ordered_json serialize() const;

  bool operator==(const AuditEntry&) const = default;
};

// Who acted: an operator id and that operator's role.
struct Actor {
  std::string id;
  std::string role;
};

// What a caller records; audit::append adds the id, the time, the version and the chain.
struct NewAuditEntry {
  std::string action;  // required
  std::optional<Actor> actor;
  std::optional<std::string> approver_id;
  std::optional<std::string> target;
  // Missing, empty or only Unicode white space: stored as absent. Otherwise kept untrimmed.
  std::optional<std::string> reason;
  std::optional<nlohmann::json> old_value;
  std::optional<nlohmann::json> new_value;
};

// The canonical content's text (see the head comment).
std::string canonical_content(const AuditEntry& entry);

// The 64-digit lowercase hex hash of `entry` chained to `prev_hash`. Uses the fields of `entry` that
// the canonical content holds, never entry.prev_hash. Fails only when libcrypto cannot compute it.
[[nodiscard]] util::Result<std::string> entry_hash(std::string_view prev_hash, const AuditEntry& entry);

// The text stored in the old_value and new_value columns: the value's compact canonical JSON, or
// none (SQL null) for an absent value.
std::optional<std::string> value_column_text(const std::optional<nlohmann::json>& value);

// The entry in the current row of `row`, whose columns are kEntryColumns in that order. A JSON
// column whose text is not valid JSON reads as an absent value. Fails, naming the column, when `seq`
// is not an integer, a required text column is not text, or an optional one is neither text nor null.
// REQUIRES: the last row.step() gave true.
[[nodiscard]] util::Result<AuditEntry> entry_from_row(const core::Statement& row);

// The columns of the current row of `row` (kEntryColumns, in that order) read in place, for
// readers that go through many rows without keeping them. The views are valid until the next
// step of `row`; the JSON columns stay their stored texts. Fails exactly where entry_from_row
// fails, with the same text. REQUIRES: the last row.step() gave true.
struct EntryRowView {
  std::int64_t seq = 0;
  std::string_view id;
  std::string_view at;
  std::optional<std::string_view> actor_id;
  std::optional<std::string_view> actor_role;
  std::optional<std::string_view> approver_id;
  std::string_view action;
  std::optional<std::string_view> target;
  std::optional<std::string_view> old_value_text;
  std::optional<std::string_view> new_value_text;
  std::optional<std::string_view> reason;
  std::string_view app_version;
  std::string_view prev_hash;
  std::string_view hash;
  bool synced = false;
};
[[nodiscard]] util::Result<EntryRowView> entry_view_from_row(const core::Statement& row);

}  // namespace audit
