// File: audit/anchor.h
//
// The audit anchor: the newest entry's position, "{seq}:{hash}", kept outside the database in the
// key store entry `audit-anchor`, so that a database rolled back or rebuilt can be told apart at
// start. Console setup installs the hook on the database's connection once, after its start-up
// check, with a callable that puts the text into its key store; from then on every audit::append
// on that connection moves the anchor after its commit. The hook travels with the connection into
// vehicle::Store, so it is part of the application's state: a fresh connection has none.
//
// Thread safety: like the connection itself (core/connection.h). Appends run under the lock of
// vehicle::Store, which also serialises the anchor writes; the hook is installed before the store
// is shared.
//
//   audit::set_anchor_hook(db, [store = key_store](std::string_view text) {
//     return store.put(audit::kAnchorKey, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/connection.h"
#include "util/result.h"

namespace audit {

// The key store entry that holds the anchor.
inline constexpr std::string_view kAnchorKey = "audit-anchor";

// Stores the anchor text (UTF-8) under kAnchorKey, replacing the previous value.
using AnchorStore = std::function<util::Status(std::string_view anchor_text)>;

// "{seq}:{hash}", the sequence number in decimal.
std::string anchor_text(std::int64_t seq, std::string_view hash);

// Installs the anchor hook of `db` with `store`. Only the first call on a connection installs;
// later calls change nothing. An empty `store` installs nothing.
void set_anchor_hook(core::Connection& db, AnchorStore store);

bool anchor_hook_installed(const core::Connection& db);

// The hook: stores anchor_text(seq, hash) through the store installed on `db`. Does nothing when
// none is installed; a failure to store is dropped (the entry it names is already committed).
void write_anchor(const core::Connection& db, std::int64_t seq, std::string_view hash);

}  // namespace audit
