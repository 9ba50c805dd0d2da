// File: station/upload_status.h
//
// How far the console's records have reached the server: the records waiting, the records the
// server refused and nobody has retried, the vehicle entries on the console, whether the last
// upload run reached the server (and its message), and the newest time of acceptance. Counted
// afresh at every call from the upload state of the records, in one hold of the store lock, so the
// counts agree with each other.
//
// Thread safety: any thread; takes the store lock once.
//
//   const station::SyncStatus status = station::sync_status(store, true, std::nullopt);
//   events.emit("vehicle-sync", status.serialize());
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vehicle/store.h"

namespace station {

struct SyncStatus {
  std::int64_t pending = 0;  // records waiting (a weighment once, a canvas flow once)
  std::int64_t failed = 0;   // records refused and not retried
  std::int64_t total = 0;    // vehicle entries on the console, whatever their state
  bool online = false;       // given by the caller
  std::optional<std::string> message;         // given by the caller
  std::optional<std::string> last_synced_at;  // the newest time of acceptance

  bool operator==(const SyncStatus&) const = default;

  // {"pending", "failed", "total", "online", "message", "last_synced_at"} in this order.
  nlohmann::ordered_json serialize() const;
};

// Never fails: a statement that fails gives 0 (or null) for its own field only.
SyncStatus sync_status(vehicle::Store& store, bool online, std::optional<std::string> message);

}  // namespace station
