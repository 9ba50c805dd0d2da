// File: refinery/upload_queue.h
//
// The refinery actions' queue of the upload run (station/upload_run.h): every `pending` row of
// `refinery_ops`, oldest first (insertion order breaking ties), posted as its stored payload (text
// that is not JSON goes as null) to the path stored with it. An accepted action is marked synced
// with its time; when it created a lot on this console and the answer's `data` names the lot's
// `code` (a JSON string), the lot's canvas moves from "ref:{client_ref}" to that code in the same
// transaction (canvas::rename_lot_key). A refused action is marked failed with the server's message.
//
// A stored path is sent only when it stays under the refinery's API with no "." or ".." segment,
// "?", "#" or "\"; another row is passed over and stays pending.
//
// Thread safety: the queue holds no state; the run calls it under the store lock.
//
//   refinery::add_upload_queue(uploader);   // setup, after the unit-wall queue
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "station/upload_run.h"

namespace refinery {

inline constexpr std::string_view kPendingActionsSql =
    "SELECT client_ref, path, payload, kind FROM refinery_ops WHERE state = 'pending' ORDER BY created_at, rowid";

// Whether a stored path may be posted (see above).
bool is_sendable_path(std::string_view path);

class ActionQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

void add_upload_queue(station::Uploader& uploader);

}  // namespace refinery
