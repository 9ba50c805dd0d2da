// File: audit/anchor.h
//
// The audit anchor: the newest entry's position, "{seq}:{hash}", kept outside the database in the
// key store entry `audit-anchor`, so that a database rolled back or rebuilt can be told apart at
// start. Console setup installs the hook once, after its start-up check, with a callable that puts
// the text into its key store; from then on every audit::append moves the anchor after its commit.
//
// The hook is a process-wide value, set once and never removed or replaced: installing it is safe
// from any thread, and reading it takes no lock. Appends run under the lock of vehicle::Store, which
// also serialises the anchor writes.
//
//   audit::set_anchor_hook([store = key_store](std::string_view text) {
//     return store.put(audit::kAnchorKey, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace audit {

// The key store entry that holds the anchor.
inline constexpr std::string_view kAnchorKey = "audit-anchor";

// Stores the anchor text (UTF-8) under kAnchorKey, replacing the previous value.
using AnchorStore = std::function<util::Status(std::string_view anchor_text)>;

// "{seq}:{hash}", the sequence number in decimal.
std::string anchor_text(std::int64_t seq, std::string_view hash);

// Installs the anchor hook with `store`. Only the first call in a process installs; later calls
// change nothing. An empty `store` installs nothing.
void set_anchor_hook(AnchorStore store);

bool anchor_hook_installed();

// The hook: stores anchor_text(seq, hash) through the installed store. Does nothing when no hook is
// installed; a failure to store is dropped (the entry it names is already committed).
void write_anchor(std::int64_t seq, std::string_view hash);

// Test-only: uninstalls the hook so the next set_anchor_hook installs again. REQUIRES: no other
// thread is appending or installing.
void reset_anchor_hook_for_test();

}  // namespace audit
