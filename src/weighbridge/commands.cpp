/*
 * Connects the Weighbridge screen's commands to the functions that do the work. A handler reads
 * its named arguments from the call, gathers the shared app, store, reader and operators into a
 * Station where it needs them, and passes both on. The first argument or state that cannot be read
 * ends the command with that error, before a save or clear has begun. The handlers keep no state
 * of their own; what they share lives in the call's states. register_commands ties each handler to
 * its name, argument names and mode.
 */
#include "weighbridge/commands.h"

#include "core/station_config.h"
#include "json/write.h"
#include "kernel/app.h"
#include "operators/operators.h"
#include "serial/reader.h"
#include "station/upload_run.h"
#include "vehicle/store.h"
#include "weighbridge/checks.h"
#include "weighbridge/saves.h"
#include "weighbridge/setup.h"
#include "weighbridge/test_check_flag.h"
#include "weighbridge/weighment.h"

namespace weighbridge {
namespace {

using kernel::Call;
using kernel::CommandResult;

// Looks up the four shared states by type and key, and fails if they cannot be had. The upload
// callback captures the call's states by reference, so the Station must not be kept after those
// states are gone.
util::Result<Station> station_of(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<kernel::App, vehicle::Store, serial::Reader, operators::Operators>(
                                        "app", "store", "reader", "operators")));
  auto& [app, store, reader, people] = taken;
  return Station{app, store, reader, people, [&states = call.states] { station::kick_upload(states); }};
}

util::Result<serial::LockedWeight> locked_arg(Call& call) {
  return call.args.read<serial::LockedWeight>("locked", serial::locked_weight_from_json);
}

util::Result<std::vector<StagePhoto>> photos_arg(Call& call) {
  return call.args.read<std::vector<StagePhoto>>("photos", read_stage_photos);
}

// The store's lock is held while the rows are read and turned into JSON, because the listing works
// on the connection that the lock hands out.
CommandResult weighments(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  auto locked = store->lock();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Weighment& row : list_weighments(locked.connection())) list.push_back(to_json(row));
  return list;
}

// All six arguments are parsed before the Station is built, so a malformed photo or invoice is
// refused while the reader's lock and the store are still untouched. The screen gets back the new
// weighment's client_ref.
CommandResult save_gross_weight(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto vehicle, call.args.value("vehicle"));
  UTIL_ASSIGN_OR_RETURN(const auto lock, locked_arg(call));
  UTIL_ASSIGN_OR_RETURN(const auto checklist, call.args.value("checklist"));
  UTIL_ASSIGN_OR_RETURN(const auto photos, photos_arg(call));
  UTIL_ASSIGN_OR_RETURN(const auto failed, call.args.texts("failed"));
  UTIL_ASSIGN_OR_RETURN(const auto invoice, call.args.read<GrossInvoice>("invoice", read_gross_invoice));
  UTIL_ASSIGN_OR_RETURN(Station station, station_of(call));
  UTIL_ASSIGN_OR_RETURN(const std::string client_ref,
                        save_gross(station, vehicle, lock, checklist, photos, failed, invoice));
  return client_ref;
}

// Takes the whole weighment as the screen holds it, not just its reference, because save_tare
// compares its gross and unit with the server's listing when the gross was weighed elsewhere. The
// result is the net weight in the gross's unit.
CommandResult save_tare_weight(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto weighment, call.args.value("weighment"));
  UTIL_ASSIGN_OR_RETURN(const auto lock, locked_arg(call));
  UTIL_ASSIGN_OR_RETURN(const auto checklist, call.args.value("checklist"));
  UTIL_ASSIGN_OR_RETURN(const auto photos, photos_arg(call));
  UTIL_ASSIGN_OR_RETURN(const auto failed, call.args.texts("failed"));
  UTIL_ASSIGN_OR_RETURN(Station station, station_of(call));
  UTIL_ASSIGN_OR_RETURN(const double net, save_tare(station, weighment, lock, checklist, photos, failed));
  return net;
}

CommandResult clear_weighment_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto weighment, call.args.value("weighment"));
  UTIL_ASSIGN_OR_RETURN(const auto reason, call.args.text("reason"));
  UTIL_ASSIGN_OR_RETURN(Station station, station_of(call));
  UTIL_RETURN_IF_ERROR(clear_weighment(station, weighment, reason));
  return nullptr;
}

// Takes no store lock here, unlike weighments: the store itself is handed on. It is also the one
// command registered as a Task and not Inline.
CommandResult weighbridge_setup(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(WeighbridgeSetup setup, fetch_weighbridge_setup(call.states.get<kernel::App>(), *store));
  return setup.to_json();
}

// Builds the same checks object as a real save, from the reader's present snapshot and the cameras
// now configured, but takes no lock from the reader and writes no row or file.
CommandResult preview_weighing_checks(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto lock, locked_arg(call));
  UTIL_ASSIGN_OR_RETURN(const auto checklist, call.args.value("checklist"));
  UTIL_ASSIGN_OR_RETURN(Station station, station_of(call));
  const std::size_t camera_spots = core::StationConfig::load(station.app).weighbridge.cameras.size();
  serial::BridgeSnapshot snapshot = station.reader.snapshot();
  // The inner scope lets go of the store's lock as soon as the test-weight verdict is known, so it
  // is not held while the checks are built.
  TestCheckAnswer gate = [&] {
    auto locked = station.store.lock();
    return test_check_flag(station.people, locked.connection(), lock);
  }();
  // No photo has been taken at this point, so the preview passes no failures and a count of one
  // saved photo; a real save passes its true figures.
  nlohmann::json checks = weighing_checks({.camera_spots = camera_spots,
                                           .snapshot = std::move(snapshot),
                                           .lock = lock,
                                           .checklist = checklist,
                                           .failed = {},
                                           .photos_saved = 1,
                                           .test_check = std::move(gate)});
  // The sampled trace can run to hundreds of points, so the preview sends null under the same key.
  checks["trace"] = nullptr;
  // Going through the canonical text and parsing it as ordered JSON keeps the keys in the
  // canonical order.
  return nlohmann::ordered_json::parse(json::canonical(checks));
}

}  // namespace

// The argument names listed here must match the names the handlers read. Clearing is the one
// command wrapped in recorded_change.
void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"weighments", {}, kernel::Mode::Inline, weighments});
  dispatcher.add({"save_gross_weight", {"vehicle", "locked", "checklist", "photos", "failed", "invoice"},
                  kernel::Mode::Inline, save_gross_weight});
  dispatcher.add({"save_tare_weight", {"weighment", "locked", "checklist", "photos", "failed"}, kernel::Mode::Inline,
                  save_tare_weight});
  dispatcher.add({"clear_weighment", {"weighment", "reason"}, kernel::Mode::Inline,
                  kernel::recorded_change(clear_weighment_command)});
  dispatcher.add({"weighbridge_setup", {}, kernel::Mode::Task, weighbridge_setup});
  dispatcher.add({"preview_weighing_checks", {"locked", "checklist"}, kernel::Mode::Inline, preview_weighing_checks});
}

}  // namespace weighbridge
