// File: audit/log.h
//
// The audit log in the table `audit_log`: the one append every recorded action goes through, the
// newest position, and the chain check.
//
// Thread safety: every call works on the connection held under the lock of vehicle::Store, and the
// caller holds that lock for the whole call (vehicle::Store::audit takes it itself). That lock keeps
// appends serialised, so the newest hash read inside append is still the newest at its insert.
//
//   auto stored = audit::append(db, {.action = "device.renamed", .target = device_id}, version);
//   if (!stored) return util::fail(stored.error());
//   audit::VerifyResult chain = audit::verify_chain(db);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audit/entry.h"
#include "core/connection.h"
#include "util/clock.h"
#include "util/result.h"

namespace audit {

// Stores one entry chained to the newest one, in its own transaction (REQUIRES: none is open on
// `db`), and returns it as stored, `synced` false. The id is a new UUID v4 and `at` the clock's time
// with milliseconds. After the commit, the anchor hook (audit/anchor.h) is called when installed.
// On failure (the database's error text) nothing is stored and the anchor is untouched; an entry
// whose old or new value holds text that is not valid UTF-8 is refused, as it could not be read
// back to check its hash.
[[nodiscard]] util::Result<AuditEntry> append(core::Connection& db, const NewAuditEntry& entry,
                                              std::string_view app_version,
                                              const util::Clock& clock = util::system_clock());

// `append` for records that must never fail the action they record: a failure is dropped after
// one line on stderr, "audit: {action} was not recorded: {reason}".
void append_or_log(core::Connection& db, const NewAuditEntry& entry, std::string_view app_version,
                   const util::Clock& clock = util::system_clock());

// The newest entry's position.
struct Head {
  std::int64_t seq = 0;
  std::string hash;
  bool operator==(const Head&) const = default;
};

// The newest entry's seq and hash; none for an empty log and none when the read fails.
std::optional<Head> head(core::Connection& db);

// The outcome of a chain check.
struct VerifyResult {
  std::uint64_t entries = 0;  // entries read (rows that could not be read as an entry not counted)
  bool intact = false;
  std::optional<std::int64_t> broken_at;  // seq of the first entry that fails
  // Why the log could not be read to its end: set when the query failed outright (entries 0) or a
  // row could not be stepped to part-way. Such a log is never intact; broken_at stays none unless an
  // entry read before the failure already broke the chain.
  std::optional<std::string> read_error;

  // {"entries": n, "intact": b, "broken_at": seq or null}, in that order; read_error is not part of it.
  nlohmann::ordered_json serialize() const;
  bool operator==(const VerifyResult&) const = default;
};

// Checks the whole log in seq order: each entry must follow the previous seq by 1, carry the
// previous entry's hash (kGenesisHash for the first) as prev_hash, and hash to its own `hash`. An
// empty log is intact. A row that cannot be read as an entry breaks the chain at its seq. Never
// fails: an unreadable log is reported as not intact, with read_error. Reads one row at a time
// (audit/chain.cpp): its memory does not grow with the log.
VerifyResult verify_chain(core::Connection& db);

}  // namespace audit
