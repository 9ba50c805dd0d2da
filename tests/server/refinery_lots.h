// File: tests/server/refinery_lots.h
//
// The server's copy of the refinery's lots (the "refinery" setup's `lots`) taking the consoles'
// refinery actions, so that a console that uploads a lot, a batch, a stage or its outputs reads it
// back in the next setup as the server's own record, as the real server would answer:
//
//   POST refinery/lots                                       a new lot from the materials it names
//   POST refinery/lots/{lot}/runs                            a batch takes from one of the lot's inputs; each
//                                                            person it names to sign is a signature waiting
//   POST refinery/lots/{lot}/runs/{run}/stages               a stage of the batch starts
//   POST refinery/lots/{lot}/runs/{run}/stages/{stage}/outputs   the stage's outputs are added
//   POST refinery/lots/{lot}/runs/{run}/stages/{stage}/complete  the same, and the stage is done
//
// {lot}, {run} and {stage} are a code or an id, or "ref:" and the client_ref of the action that
// made it. Samples and reroutes, and an action on a lot, batch or stage the copy does not hold,
// change nothing (the upload itself is still taken). New lots get the code "L-" and four digits of
// the record's id, batches "B-" and theirs.
//
// Thread safety: none; the organization calls it under the test server's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_server {

// Takes one refinery action into `setup` (the setup's data object; made one when it is not).
// `segments` are the decoded path segments after "refinery"; `action` the uploaded payload; `id`
// the record's id; `now` RFC 3339. Answers what the upload's answer adds (a lot's or a batch's
// `code`), an empty object when the action changed nothing.
nlohmann::json take_refinery_action(nlohmann::json& setup, const std::vector<std::string>& segments,
                                    const nlohmann::json& action, std::uint64_t id, const std::string& now);

}  // namespace test_server
