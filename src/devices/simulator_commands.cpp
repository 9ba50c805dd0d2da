#include "devices/simulator_commands.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "json/read.h"
#include "kernel/app.h"
#include "operators/access.h"
#include "printer/lookup.h"
#include "scale/simulator_json.h"
#include "scale/simulator_scenarios.h"
#include "serial/reader.h"
#include "util/clock.h"

namespace devices {
namespace {

namespace sim = scale::simulator;
using kernel::Call;
using kernel::CommandResult;

// An argument read by one of the simulator's JSON readers; its fault becomes the argument error.
template <class T>
util::Result<T> read_arg(const Call& call, std::string_view key, json::Status (*reader)(json::Input, T&)) {
  return call.args.read<T>(key, [reader](const nlohmann::json& value) -> util::Result<T> {
    T out{};
    if (auto read = json::read_value(value, [&](json::Input in) { return reader(in, out); }); !read) {
      return util::fail(read.error());
    }
    return out;
  });
}

// The device's pair from the Reader, made with the defaults on first use, for any id: a saved
// device of any kind, running or not, or none at all. A pair is kept for the whole run, so ids of no
// saved device may hold at most kUnsavedSimulators of them; an id from nowhere past that is refused.
util::Result<sim::Pair> device_pair(Call& call, const std::string& id) {
  UTIL_ASSIGN_OR_RETURN(auto reader, call.state<serial::Reader>("reader"));
  std::set<std::string, std::less<>> saved_ids;
  if (const auto app = call.states.try_get<kernel::App>()) {
    for (const auto& device : printer::saved_devices(*app).devices) saved_ids.insert(device.id);
  }
  auto pair = reader->simulator_within(id, saved_ids, kUnsavedSimulators);
  if (!pair) return util::fail(fmt::format(kTooManyUnsaved, kUnsavedSimulators));
  return *std::move(pair);
}

util::Status require_admin(Call& call) {
  auto actor = operators::require_operator(call.states, operators::Need::settings);
  if (!actor) return util::fail(actor.error());
  return util::ok();
}

// A done text as the answer, a refusal as the failure.
CommandResult done_text(util::Result<std::string> done) {
  if (!done) return util::fail(done.error());
  return nlohmann::ordered_json(*done);
}

CommandResult simulator_controls(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto pair, device_pair(call, id));
  return sim::to_json(pair.controls->copy());
}

CommandResult simulator_live(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto pair, device_pair(call, id));
  return sim::to_json(pair.live->copy());
}

CommandResult simulator_set(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  auto controls = read_arg<sim::Controls>(call, "controls", sim::read_json);
  if (!controls) return util::fail(controls.error());
  UTIL_RETURN_IF_ERROR(require_admin(call));
  UTIL_ASSIGN_OR_RETURN(auto pair, device_pair(call, id));
  pair.controls->replace(*std::move(controls));
  return nullptr;
}

CommandResult simulator_key(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto key, read_arg<sim::Key>(call, "key", sim::read_json));
  UTIL_RETURN_IF_ERROR(require_admin(call));
  UTIL_ASSIGN_OR_RETURN(auto pair, device_pair(call, id));
  return done_text(sim::press(pair, key));
}

CommandResult simulator_preset_tare(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto tare, read_arg<sim::Decimal>(call, "tare", sim::read_decimal));
  UTIL_RETURN_IF_ERROR(require_admin(call));
  UTIL_ASSIGN_OR_RETURN(auto pair, device_pair(call, id));
  return done_text(sim::preset_tare(pair, tare));
}

CommandResult simulator_scenario(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto input, read_arg<sim::ScenarioInput>(call, "scenario", sim::read_json));
  UTIL_RETURN_IF_ERROR(require_admin(call));
  UTIL_ASSIGN_OR_RETURN(auto pair, device_pair(call, id));
  // The simulator's transport paces its steps on the system's monotonic clock.
  return done_text(sim::start_scenario(pair, input, util::system_clock().monotonic()));
}

}  // namespace

void register_simulator_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"simulator_controls", {"id"}, kernel::Mode::Inline, simulator_controls});
  dispatcher.add({"simulator_set", {"id", "controls"}, kernel::Mode::Inline, simulator_set});
  dispatcher.add({"simulator_live", {"id"}, kernel::Mode::Inline, simulator_live});
  dispatcher.add({"simulator_key", {"id", "key"}, kernel::Mode::Inline, simulator_key});
  dispatcher.add({"simulator_preset_tare", {"id", "tare"}, kernel::Mode::Inline, simulator_preset_tare});
  dispatcher.add({"simulator_scenario", {"id", "scenario"}, kernel::Mode::Inline, simulator_scenario});
}

}  // namespace devices
