/*
 * Connects two dispatcher commands to the test-weight check logic. A handler reads its arguments,
 * gathers the shared states into a TestWeightDesk for that one call and passes it on; the first
 * argument or state that cannot be had ends the call with its error.
 */
#include "testweight/commands.h"

#include "operators/operators.h"
#include "serial/reader.h"
#include "station/upload_run.h"
#include "testweight/checks.h"
#include "vehicle/store.h"

namespace testweight {
namespace {

using kernel::Call;
using kernel::CommandResult;

util::Result<TestWeightDesk> desk_of(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<vehicle::Store, serial::Reader, operators::Operators>(
                                        "store", "reader", "operators")));
  auto& [store, reader, people] = taken;
  // The upload is passed in as a callback, so the desk needs no knowledge of the upload run. The
  // lambda holds call.states by reference, so the desk must not outlive the states.
  return TestWeightDesk{store, reader, people, [&states = call.states] { station::kick_upload(states); }};
}

CommandResult status(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const TestWeightDesk desk, desk_of(call));
  return test_weight_status(desk);
}

CommandResult save(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto test_weight, call.args.value("testWeight"));
  UTIL_ASSIGN_OR_RETURN(const auto lock,
                        call.args.read<serial::LockedWeight>("locked", serial::locked_weight_from_json));
  UTIL_ASSIGN_OR_RETURN(const TestWeightDesk desk, desk_of(call));
  return save_test_check(desk, test_weight, lock);
}

}  // namespace

void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"test_weight_status", {}, kernel::Mode::Inline, status});
  dispatcher.add({"save_test_check", {"testWeight", "locked"}, kernel::Mode::Inline, save});
}

}  // namespace testweight
