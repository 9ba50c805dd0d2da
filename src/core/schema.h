// File: core/schema.h
//
// The console database's tables and the migrations that bring a database written by an older
// version up to date. prepare_schema only creates what is missing and changes what is outdated:
// it never drops a table, and rewrites rows only to remove operators not taken from the server
// and to turn integer server-id columns into text.
//
// Thread safety: console setup runs it on the new connection before that connection is shared.
//
//   if (auto prepared = core::prepare_schema(db); !prepared)
//     return fmt::format("The console's saved data could not be prepared: {}", prepared.error());
#pragma once

#include "core/connection.h"
#include "util/result.h"

namespace core {

// The audit log's triggers abort deletes and edits with this text.
inline constexpr const char* kAuditLogAppendOnly = "the audit log is append-only";

// Creates every table and trigger that is missing and runs the migrations, in a fixed order,
// without an enclosing transaction: the steps done before a failure stay done, and every step can
// run again safely. Fails with the database's error text of the first step that failed.
[[nodiscard]] util::Status prepare_schema(Connection& db);

}  // namespace core
