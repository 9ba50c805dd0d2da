// File: station/weighbridge_listing.h
//
// The weighments the server's weighbridge setup lists as waiting for their tare (weighed on
// another console), read from the stored copy of that setup (cache key `weighbridge-setup`). What
// the console stores, tares or prints of such a weighment comes from here, never from figures a
// screen sends back.
//
// Thread-safety: pure functions; the caller holds the vehicle::Store lock for the connection.
//
//   auto listed = station::listed_for_tare(db, client_ref);   // none: not listed
//   if (listed) gross = (*listed)["gross"];                     // the Weighment read form
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/connection.h"

namespace station {

// A server weighment (an element of the setup's `waiting_for_tare`) in the shape of this console's
// weighments: client_ref, vehicle_entry_id, vehicle_number, details (driver_name, invoice_weight,
// invoice_weight_unit, waybill_number), weight_unit ("KG" when absent), gross, gross_at,
// gross_state "synced", console_name, recorded_here false. REQUIRES: `element` is an object.
nlohmann::json weighment_of_server(const nlohmann::json& element);

// The weighment of the stored weighbridge setup's `waiting_for_tare` whose client_ref is exactly
// `client_ref`, in the form above; none when there is no stored setup, it cannot be read, or it
// does not list that weighment. REQUIRES: the caller holds the store lock.
std::optional<nlohmann::json> listed_for_tare(core::Connection& db, std::string_view client_ref);

}  // namespace station
