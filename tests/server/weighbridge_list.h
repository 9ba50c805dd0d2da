// File: tests/server/weighbridge_list.h
//
// The server's weighbridge list (the "weighbridge" setup's `vehicles` and `waiting_for_tare`)
// following the consoles' uploads, as the organization's server keeps it:
//
//   POST vehicle-entries                  a vehicle coming in joins `vehicles`, its gate pass as its entry number
//   POST weighments                       a gross moves its vehicle from `vehicles` to `waiting_for_tare`
//   POST weighments/{client_ref}/tare     the weighment is complete: it leaves `waiting_for_tare`
//   POST weighments/{client_ref}/clear    the weights are cleared: the vehicle is back on `vehicles`
//
// A gross names its vehicle by `vehicle_entry_id` or `vehicle_client_ref`; a vehicle the list does
// not hold changes nothing. The uploads' fields are their multipart text parts.
//
// Thread safety: none; the organization calls it under the test server's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_server {

// An upload's text parts by name (the first part of a name counts).
using UploadFields = std::map<std::string, std::string>;

struct WeighbridgeList {
  // The vehicle each gross took off `vehicles`, by the weighment's client_ref, so a clear can put it back.
  std::map<std::string, nlohmann::json> weighed;

  // A vehicle entry taken with the server's id `id` and gate pass `gate_pass`.
  void take_entry(nlohmann::json& setup, const UploadFields& fields, std::uint64_t id, const std::string& gate_pass);
  // A weighment step; `segments` are the decoded path segments under /api/v1/native/.
  void take_weighment(nlohmann::json& setup, const std::vector<std::string>& segments, const UploadFields& fields);
};

}  // namespace test_server
