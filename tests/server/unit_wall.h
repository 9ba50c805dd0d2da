// File: tests/server/unit_wall.h
//
// The server's copy of the unit wall (the "unit-wall" setup) taking the consoles' unit-wall
// actions, so that a console that uploads a lot, a unit, a run or the end of unloading reads it
// back in the next setup as the server's own record, as the real server would answer:
//
//   POST unit-wall/lots                         a new lot from the weighed vehicles it names
//   POST unit-wall/lots/{lot}/vehicles          more vehicles join the lot
//   POST unit-wall/lots/{lot}/units             a unit weighed at Unloading (Quarantine when rejected)
//   POST unit-wall/lots/{lot}/quality           units wait for a witness's approval
//   POST unit-wall/lots/{lot}/runs              the inputs pass on, the outputs stand at the next stage
//   POST unit-wall/lots/{lot}/finish-unloading  the lot is unloaded; its weight checked against the weighbridge
//                                               (beyond the tolerance its units are held in Quarantine) and
//                                               the storage place chosen kept
//   POST unit-wall/lots/{lot}/seal-opening      a sealed vehicle's seal is opened
//
// {lot} is a lot's code or "ref:" and the client_ref of the action that made it. An action on a
// lot the copy does not hold (a lot never made, or one whose creation was refused) is refused as
// the server refuses it: 400 "That lot is not in Dravenley.", nothing taken; a path not in this
// list is 404 "Not found.". Vehicles leave the setup's `unloading` queue when a lot takes them. New lots get the code "LOT-" and four digits
// of the record's id, units and outputs "U-" and theirs.
//
// The weighbridge's steps reach the same copy (take_weighbridge_step): a vehicle whose gross is
// weighed joins the `unloading` queue, its net not known yet; its tare gives it the net (or, once
// a lot has taken it, adds the net to the lot's quantity); a clear takes it off the queue.
//
// Thread safety: none; the organization calls it under the test server's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "weighbridge_list.h"

namespace test_server {

struct UnitWallTaken {
  bool taken = false;
  int status = 0;        // when not taken: the HTTP status of the refusal (400 or 404)
  std::string refusal;   // when not taken: why, one sentence (the copy is left as it was)
  nlohmann::json data;   // added to the upload's answer (a new lot's `code`)
};

// Takes one unit-wall action into `setup` (the setup's data object; made one when it is not).
// `segments` are the decoded path segments after "unit-wall"; `action` the uploaded payload; `id`
// the record's id; `by` the name of the person who did it (empty when not known); `now` RFC 3339.
UnitWallTaken take_unit_wall_action(nlohmann::json& setup, const std::vector<std::string>& segments,
                                    const nlohmann::json& action, std::uint64_t id, const std::string& by,
                                    const std::string& now);

// Takes one weighbridge step into `setup` (the "unit-wall" setup's data object). `segments` are the
// decoded path segments under /api/v1/native/ ("weighments", then the weighment's client_ref and
// "tare" or "clear"); `fields` the upload's text parts; `vehicle` the weighbridge list's vehicle a
// gross weighed (null when the list did not hold it: the queue then changes only by a tare or a
// clear); `weighbridge_id` the gross's record id.
void take_weighbridge_step(nlohmann::json& setup, const std::vector<std::string>& segments, const UploadFields& fields,
                           const nlohmann::json& vehicle, std::uint64_t weighbridge_id);

}  // namespace test_server
