// File: refinery/lot_keys.h
//
// A lot made on this console is known by "ref:" and the client_ref of its `lot` action until the
// server accepts that action with the lot's code. Then the lot's canvas follows it: the flow row,
// its change sets and its events move from the old key to the code, the key is rewritten inside
// their JSON texts, and `canvas_keys` remembers the pair.
//
// Thread safety: rename_lot_key is pure; move_lot_canvas REQUIRES the store lock is held (the
// upload run calls it inside the transaction that marks the action synced).
//
//   refinery::rename_lot_key(R"({"id":"l-ref:abc-1"})", "ref:abc", "L-0042");   // {"id":"l-L-0042-1"}
#pragma once

#include <string>
#include <string_view>

#include "core/connection.h"

namespace refinery {

// The prefix of a lot key made on this console.
inline constexpr std::string_view kLocalLotPrefix = "ref:";

// `text` with two replacements, left to right without overlaps, the second over the first's
// result: `"l-{old}-` becomes `"l-{new}-`, then `"{old}"` becomes `"{new}"`. Nothing else changes.
std::string rename_lot_key(std::string_view text, std::string_view old_key, std::string_view new_key);

// Moves the lot's canvas from `old_key` to `new_key` (nothing when the new key is empty or the
// same). Each statement's failure is passed over and the next one runs; a flow already under the
// new key keeps its row (the old one stays), and an event whose place under the new key is taken
// stays under the old key.
void move_lot_canvas(core::Connection& db, std::string_view old_key, std::string_view new_key);

}  // namespace refinery
