// File: weighbridge/setup.h
//
// The Weighbridge screen's two lists: the vehicles waiting for their gross (first) weighing and
// the weighments waiting for their tare (second) weighing. The server's weighbridge setup carries
// both as the server knows them; this console lays over them what it recorded itself and the
// server cannot know yet, so a vehicle entered, weighed or cleared here moves between the lists at
// once, online and offline:
//
//   vehicles           the server's vehicles, less those with a weighment of this console that is
//                      open, or finished but not yet on the server or newer than the setup;
//                      then this console's unsent inbound entries; then the vehicles of weighments
//                      cleared here whose clear the server has not accepted (weighed again).
//   waiting_for_tare   this console's open weighments (`recorded_here` true), then the server's,
//                      less any weighment this console holds a copy of.
//
// The setup document itself is fetched and cached by the setup rule of station/setups.h (key
// `weighbridge-setup`); offline, the stored copy is merged the same way. Only the newest
// LIST_LIMIT weighments take part. Objects the console builds have their members in name order.
//
// Thread-safety: any thread. The store lock is taken briefly for the cache and once for the two
// local reads together; it is never held across the request or the merge.
//
//   auto setup = weighbridge::fetch_weighbridge_setup(app, store);
//   if (setup) reply(setup->to_json());   // {"vehicles", "waiting_for_tare", "offline", "saved_at"}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/connection.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"
#include "weighbridge/weighment.h"

namespace weighbridge {

struct WeighbridgeSetup {
  nlohmann::json vehicles = nlohmann::json::array();
  nlohmann::json waiting_for_tare = nlohmann::json::array();
  bool offline = false;  // the stored copy was used
  std::string saved_at;  // when the setup used was stored

  // {"vehicles", "waiting_for_tare", "offline", "saved_at"}, in this order.
  nlohmann::ordered_json to_json() const;
};

// A vehicle entry of this console the server has not accepted yet.
struct LocalEntry {
  std::string client_ref;
  std::string recorded_at;
  std::string fields;  // the entry form's JSON text
};

// The entries not yet synced, newest `recorded_at` first. A failing query gives none; unreadable
// rows are left out. REQUIRES: the caller holds the store lock.
std::vector<LocalEntry> unsent_entries(core::Connection& db);

// Whether one of `weighments` keeps the vehicle (by server id `id` or console reference `ref`) off
// the list to weigh: it is not cleared, and it waits for its tare, or its gross is not synced yet,
// or its gross is not older than the setup in hand (`saved_at`). A weighed vehicle thus stays off
// the list until a setup taken after its gross reached the server shows what the server makes of
// it. An empty `ref` names no vehicle.
bool has_local_weighment(const std::vector<Weighment>& weighments, const std::string& saved_at,
                         const std::optional<std::string>& id, const std::optional<std::string>& ref);

// The merge of the server's `document` with this console's records; pure.
WeighbridgeSetup merge_setup(const nlohmann::json& document, bool offline, std::string saved_at,
                             const std::vector<LocalEntry>& entries, const std::vector<Weighment>& weighments);

// Fetches (or, with no good answer, reads the stored copy of) the server's setup and merges.
// Fails with "Connect this console to Dravenley first." without a device token, or with the
// unreachable message when there is no good answer and no stored copy.
[[nodiscard]] util::Result<WeighbridgeSetup> fetch_weighbridge_setup(const core::AppHandle& app, vehicle::Store& store,
                                                                     const util::Clock& clock = util::system_clock());

}  // namespace weighbridge
