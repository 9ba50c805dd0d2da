// File: unitwall/upload_queue.h
//
// The unit-wall actions' queue of the upload run (station/upload_run.h). It reads the outbox's
// pending view (list_ops: at most 500 rows not synced, oldest first) and sends, in that order, the
// rows that are exactly `pending`: a `failed` row is not sent but still takes its place among the
// 500. Each goes by POST with its stored payload to the path of its kind, the lot one encoded
// path segment: lot ".../lots"; unit, finish ("finish-unloading"), quality, vehicles, seal_open
// ("seal-opening") under ".../lots/{lot}/"; any other kind ".../lots/{lot}/runs". A lot that makes
// no segment (empty, "." or "..") leaves the row pending and unsent.
//
// Thread safety: the queue holds no state; the run calls it under the store lock.
//
//   unitwall::add_upload_queue(uploader);   // setup, after the test checks
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/upload_run.h"

namespace unitwall {

// The server path of an action of `kind` on `lot`; none when the path needs the lot and it makes
// no segment.
std::optional<std::string> upload_path(std::string_view kind, std::string_view lot);

class ActionQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

void add_upload_queue(station::Uploader& uploader);

}  // namespace unitwall
