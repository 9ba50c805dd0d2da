// File: canvas/failed.h
//
// What the upload of canvas changes leaves behind, and the keys of lots made on this console:
//
//   lot_keys         the pairs {local key: the code the server gave}, in key order;
//   failed_changes   the change sets the server refused, oldest first (without their changes);
//   drop_change      deletes one refused set and rebuilds its flow's current copy without it;
//   rename_lot_key   moves a lot's canvas from its local key ("ref:" + client_ref) to its code once
//                    the server accepted the lot, rewriting the key inside the stored JSON texts.
//
// Thread safety: every function REQUIRES the store lock held by the caller.
//
//   canvas::drop_change(db, 7);   // a 'pending' set is never deleted here
#pragma once

#include <cstdint>
#include <string_view>

#include "canvas/document.h"
#include "core/connection.h"
#include "util/clock.h"

namespace canvas {

// {old: new, ...} from canvas_keys; {} when the table cannot be read.
json lot_keys(core::Connection& db);

// [{"changes", "created_at", "flow", "id", "message"}, ...] of the 'failed' sets in ascending id.
json failed_changes(core::Connection& db);

// Deletes the failed set `id` and, when its flow has a stored base, rebuilds the current copy
// from it and the flow's pending sets (one transaction). Nothing happens for an unknown id or a
// set that is not 'failed'.
void drop_change(core::Connection& db, std::int64_t id, const util::Clock& clock = util::system_clock());

// `text` (JSON) with every string value that is `old_key` replaced by `new_key`, and every string
// value that begins with "l-" + old_key + "-" made to begin with "l-" + new_key + "-"; written
// back as compact JSON. Text that is not JSON is answered unchanged.
std::string rename_lot_key_text(std::string_view text, std::string_view old_key, std::string_view new_key);

// Records old -> new in canvas_keys and moves the flow's rows of canvas_flows (unless the new key
// already has one), canvas_ops and canvas_events (an event whose seq the new key already has
// stays) to the new key, rewriting the stored JSON with rename_lot_key_text. Nothing happens when
// `new_key` is empty or equal to `old_key`. One transaction; a failure leaves everything as it was.
[[nodiscard]] util::Status rename_lot_key(core::Connection& db, std::string_view old_key, std::string_view new_key);

}  // namespace canvas
