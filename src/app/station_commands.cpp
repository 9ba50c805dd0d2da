/*
 * Answers the front end's server-link commands and ties the heartbeat to the console's people,
 * setups and uploads. The handlers keep no state of their own: each takes what it needs from the
 * call's states, where try_get marks a state it can do without. Pairing brings the operators in;
 * disconnecting signs the person out, deletes the operators, stops the readers and ends the
 * pairing last. StationLink gives the heartbeat a set of callbacks, two of which pass their work
 * to the link's own pool.
 */
#include "app/station_commands.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/product_config.h"
#include "core/station_config_kept.h"
#include "operators/access.h"
#include "operators/operators.h"
#include "operators/people.h"
#include "operators/session.h"
#include "operators/sync.h"
#include "serial/reader.h"
#include "station/pairing.h"
#include "station/setups.h"
#include "util/log.h"
#include "vehicle/store.h"

namespace app {
namespace {

using kernel::Call;
using kernel::CommandResult;

constexpr const char* kNotificationsPath = "/api/v1/native/notifications";
constexpr const char* kNotificationsReadPath = "/api/v1/native/notifications/read";

kernel::Command task(std::string name, std::vector<std::string> args, std::function<CommandResult(Call&)> run) {
  return {std::move(name), std::move(args), kernel::Mode::Task, std::move(run)};
}

// A signed-in person of any role; nobody needed while the console knows no active person.
util::Status may_disconnect(vehicle::Store& store, operators::Operators& people) {
  // Going ahead without a person takes both conditions: the people are not built in and
  // any_active_operator finds nobody. The lock is dropped on return, so disconnect_station can
  // take it again.
  auto locked = store.lock();
  if (!people.built_in() && !operators::any_active_operator(locked.connection())) return util::ok();
  auto actor = people.require(locked.connection(), operators::Need::any_person);
  if (!actor) return util::fail(actor.error());
  return util::ok();
}

CommandResult station_state(Call& call) {
  const auto problem = call.states.try_get<kernel::StorageProblem>();
  const auto store = call.states.try_get<vehicle::Store>();
  // The command also answers while no store is registered: station_state then gets a null store,
  // along with the storage problem's sentence if there is one.
  auto state = station::station_state(call.states.get<kernel::App>(), store.get(),
                                      problem ? problem->sentence : std::nullopt);
  // A damaged settings file set aside at start, or found unusable since, for the console's alert banner.
  const auto settings = call.states.try_get<kernel::SettingsProblem>();
  if (state.is_object() && settings && settings->sentence) state["settings_problem"] = *settings->sentence;
  // Written second to the same key, so a problem found since the start replaces the one from
  // start-up.
  const auto kept = call.states.try_get<core::KeptSettings>();
  if (const auto since = kept ? kept->problem() : std::nullopt; state.is_object() && since)
    state["settings_problem"] = *since;
  return CommandResult(std::move(state));
}

CommandResult connect_station(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto code, call.args.text("authCode"));
  const auto store = call.states.try_get<vehicle::Store>();
  kernel::App& app = call.states.get<kernel::App>();
  UTIL_ASSIGN_OR_RETURN(auto device, station::connect_station(app, store.get(), code,
                                                              core::product_config().product_details.hardware_test));
  // The pairing stands whatever happens here: the device is answered even when the sync is skipped
  // or fails.
  if (const auto people = call.states.try_get<operators::Operators>(); people && store) {
    // The people of the new pairing; a failure shows again at the next heartbeat.
    (void)operators::sync_operators(app, *store, *people, call.events);
  }
  return device;
}

// The person check comes first, since the sign-out ends the very session it looks for. unpair
// comes last and its failure is the command's answer; by then the person is signed out and the
// readers are stopped.
CommandResult disconnect_station(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<vehicle::Store, operators::Operators>("store", "operators")));
  auto& [store, people] = taken;
  UTIL_RETURN_IF_ERROR(may_disconnect(store, people));
  {
    // The block gives the store's lock back before stop_all, because the Reader's save callback,
    // persist_scale_locks, takes that lock itself.
    auto locked = store.lock();
    (void)people.sign_out(locked.connection(), operators::kSignOutDisconnected);
    // A failed delete is only logged, so it does not keep the console from being unpaired.
    if (auto emptied = locked->execute("DELETE FROM operators"); !emptied)
      util::log_line("The people of the ended pairing could not be deleted: {}", emptied.error());
  }
  if (const auto reader = call.states.try_get<serial::Reader>()) reader->stop_all();
  UTIL_RETURN_IF_ERROR(station::unpair(call.states.get<kernel::App>()));
  return nullptr;
}

// The notification requests: the server's `data` as it came.
CommandResult notifications(Call& call, std::string_view method, std::string_view path) {
  UTIL_ASSIGN_OR_RETURN(auto people, call.state<operators::Operators>("operators"));
  auto answer = operators::ask_server(call.states.get<kernel::App>(), *people, method, path);
  // Only an unreachable server gets the fixed sentence; other errors keep their own message.
  if (!answer && answer.error().unreachable()) return util::fail(std::string(operators::kServerUnreachable));
  if (!answer) return util::fail(answer.error().message);
  return nlohmann::ordered_json(std::move(answer->data));
}

CommandResult vehicle_setup(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto answer,
                        station::fetch_setup(call.states.get<kernel::App>(), *store, station::kVehicleEntrySetup));
  return answer.to_json();
}

}  // namespace

void register_station_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add(task("station_state", {}, station_state));
  // The argument name listed here must match the one connect_station reads.
  dispatcher.add(task("connect_station", {"authCode"}, connect_station));
  dispatcher.add(task("disconnect_station", {}, disconnect_station));
  dispatcher.add(task("notifications_list", {}, [](Call& call) { return notifications(call, "GET", kNotificationsPath); }));
  dispatcher.add(
      task("notifications_read", {}, [](Call& call) { return notifications(call, "POST", kNotificationsReadPath); }));
  dispatcher.add(task("vehicle_setup", {}, vehicle_setup));
}

StationLink::StationLink(kernel::App& app, kernel::EventHub& events, std::chrono::milliseconds period,
                         std::function<void()> kick_upload)
    : background_("station-work", 2) {
  auto refresh = app.states().try_get<station::SetupRefresh>();
  // A flag that is already registered is reused, so that its other holders and the heartbeat's
  // refreshes share one busy flag.
  if (!refresh) {
    refresh = std::make_shared<station::SetupRefresh>();
    app.states().manage(refresh);
  }
  const auto store = app.states().try_get<vehicle::Store>();
  const auto people = app.states().try_get<operators::Operators>();

  station::HeartbeatWork work;
  // Each beat submits a copy of kick, which stays in place for the next one. An empty kick_upload
  // leaves the callback unset.
  if (kick_upload) work.kick_upload = [this, kick = std::move(kick_upload)] { background_.submit(kick); };
  if (store && people) {
    // Runs in the heartbeat's own call, not on the pool like the other two callbacks.
    work.sync_people = [&app, &events, store, people] { (void)operators::sync_operators(app, *store, *people, events); };
  }
  if (store) {
    // The shared pointers are captured by value and keep the store, the people and the flag alive
    // while the work is queued. app and events are plain references and must outlive the link.
    work.refresh_setups = [this, &app, &events, store, people, refresh] {
      // A refresh already running ends this one at once, inside refresh_setups.
      background_.submit([&app, &events, store, people, refresh] {
        (void)station::refresh_setups(app, *store, events, *refresh, [people] {
          const auto session = people ? people->current() : std::nullopt;
          return session ? session->operator_id : std::string();
        });
      });
    };
  }
  // Made last, when the callbacks are complete and the pool they submit to exists.
  heartbeat_ = std::make_unique<station::Heartbeat>(app, events, std::move(work), period);
}

// background_ still exists here, so a beat that finishes during stop() can still submit its work.
// The pool is destroyed only afterwards, as members go in reverse order of declaration.
StationLink::~StationLink() { heartbeat_->stop(); }

std::unique_ptr<StationLink> start_heartbeat(kernel::App& app, kernel::EventHub& events,
                                             std::chrono::milliseconds period, std::function<void()> kick_upload) {
  // The callbacks capture the link's address, so it lives on the heap and is never copied or
  // moved.
  return std::make_unique<StationLink>(app, events, period, std::move(kick_upload));
}

}  // namespace app
