/*
 * Appends entries to the hash chain and reports its newest position. An append validates the JSON
 * values, takes the write lock, reads the newest hash, builds and hashes the new entry, inserts it
 * and commits. The anchor is written last, from the committed seq and hash. The order matters:
 * each entry's hash covers the one before it, so no other writer may come between reading the
 * newest hash and the insert.
 */
#include "audit/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "audit/anchor.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace audit {
namespace {

constexpr const char* kNewestHash = "SELECT hash FROM audit_log ORDER BY seq DESC LIMIT 1";
constexpr const char* kHead = "SELECT seq, hash FROM audit_log ORDER BY seq DESC LIMIT 1";
// seq and synced_at are left out: the database assigns the first, and a new entry has no sync
// time.
constexpr const char* kInsert =
    "INSERT INTO audit_log (id, at, actor_id, actor_role, approver_id, action, target, old_value, new_value, "
    "reason, app_version, prev_hash, hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// The newest entry's hash, or the genesis hash for an empty log.
util::Result<std::string> newest_hash(core::Connection& db) {
  // Has to run inside the append's write transaction; otherwise another connection could add an
  // entry after this read, and two entries would carry the same prev_hash.
  UTIL_ASSIGN_OR_RETURN(auto query, db.prepare(kNewestHash));
  UTIL_ASSIGN_OR_RETURN(auto row, query.step());
  if (!row) return std::string(kGenesisHash);
  return query.column_text(0);
}

// True when every key and string inside `value` is valid UTF-8.
bool holds_only_utf8(const nlohmann::json& value) {
  // Walks nested objects and arrays recursively and stops at the first bad text. Numbers, booleans
  // and null hold no text and pass.
  if (value.is_string()) return util::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (!util::is_valid_utf8(key) || !holds_only_utf8(member)) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!holds_only_utf8(element)) return false;
    }
  }
  return true;
}

// The name serves the error text alone; an absent value passes.
util::Status check_value(const char* name, const std::optional<nlohmann::json>& value) {
  if (value && !holds_only_utf8(*value))
    return util::fail(std::string("the audit entry's ") + name + " holds text that is not valid UTF-8");
  return {};
}

// The entry as it will be stored, without its seq and hash.
AuditEntry entry_to_store(const NewAuditEntry& entry, std::string_view app_version, util::WallTime now,
                          std::string prev_hash) {
  // seq stays 0 and hash empty until append fills them in. Neither is part of the hashed content,
  // so the hash can be computed before the database has given a seq.
  AuditEntry stored;
  stored.id = util::uuid_v4();
  stored.at = util::rfc3339_millis(now);
  // Id and role are set together, so an entry without an actor has neither.
  if (entry.actor) {
    stored.actor_id = entry.actor->id;
    stored.actor_role = entry.actor->role;
  }
  stored.approver_id = entry.approver_id;
  stored.action = entry.action;
  stored.target = entry.target;
  stored.old_value = entry.old_value;
  stored.new_value = entry.new_value;
  if (entry.reason && !util::is_blank(*entry.reason)) stored.reason = entry.reason;
  stored.app_version = std::string(app_version);
  stored.prev_hash = std::move(prev_hash);
  return stored;
}

}  // namespace

util::Result<AuditEntry> append(core::Connection& db, const NewAuditEntry& entry, std::string_view app_version,
                                const util::Clock& clock) {
  // Both checks come before the transaction, so a refused entry takes no write lock.
  UTIL_RETURN_IF_ERROR(check_value("old_value", entry.old_value));
  UTIL_RETURN_IF_ERROR(check_value("new_value", entry.new_value));

  // A writer from the start: a deferred transaction that read first could not take the write lock
  // while another connection writes, and would fail at once instead of waiting its turn.
  UTIL_ASSIGN_OR_RETURN(auto transaction, core::Transaction::begin(db, core::Transaction::Mode::immediate));
  UTIL_ASSIGN_OR_RETURN(auto prev_hash, newest_hash(db));

  AuditEntry stored = entry_to_store(entry, app_version, clock.now(), std::move(prev_hash));
  // Hashes the entry in its stored form, with a blank reason already dropped, so the hash matches
  // what is later read from the row.
  UTIL_ASSIGN_OR_RETURN(auto hash, entry_hash(stored.prev_hash, stored));
  stored.hash = std::move(hash);

  // The JSON columns get the same canonical text that went into the hash.
  UTIL_RETURN_IF_ERROR(db.execute(kInsert, stored.id, stored.at, stored.actor_id, stored.actor_role,
                                  stored.approver_id, stored.action, stored.target,
                                  value_column_text(stored.old_value), value_column_text(stored.new_value),
                                  stored.reason, stored.app_version, stored.prev_hash, stored.hash));
  // Read straight after the insert, before another insert on this connection could change the
  // value.
  stored.seq = db.last_insert_rowid();
  UTIL_RETURN_IF_ERROR(transaction.commit());

  // Comes after the commit, so the anchor does not name an entry whose transaction failed.
  write_anchor(db, stored.seq, stored.hash);
  return stored;
}

void append_or_log(core::Connection& db, const NewAuditEntry& entry, std::string_view app_version,
                   const util::Clock& clock) {
  if (auto appended = append(db, entry, app_version, clock); !appended) {
    util::log_line("audit: {} was not recorded: {}", entry.action, appended.error());
  }
}

// A caller cannot tell an empty log from a failed read by this answer.
std::optional<Head> head(core::Connection& db) {
  auto query = db.prepare(kHead);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  return Head{query->column_int64(0), query->column_text(1)};
}

}  // namespace audit
