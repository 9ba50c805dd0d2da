#include "devices/simulator_commands.h"

#include "json/read.h"
#include "lib/app.h"
#include "operators/access.h"
#include "printer/lookup.h"
#include "scale/simulator_json.h"
#include "scale/simulator_scenarios.h"
#include "serial/reader.h"
#include "util/clock.h"

namespace devices {
namespace {

namespace sim = scale::simulator;
using lib::Call;
using lib::CommandResult;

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

// The device's pair from the Reader, made with the defaults on first use. Only a saved simulator
// device has one: a pair is kept for the whole run, so an id from nowhere must not make one.
util::Result<sim::Pair> device_pair(Call& call, const std::string& id) {
  auto reader = call.state<serial::Reader>("reader");
  if (!reader) return util::fail(reader.error());
  const auto app = call.states.try_get<lib::App>();
  if (!app) return util::fail(std::string(printer::kEntryNotFound));
  const auto devices = printer::saved_devices(*app);
  const scale::config::DeviceConfig* device = devices.device(id);
  if (device == nullptr) return util::fail(std::string(printer::kEntryNotFound));
  if (device->connection != scale::config::Connection::simulator) return util::fail(std::string(kNotASimulator));
  return (*reader)->simulator(id);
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
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto pair = device_pair(call, *id);
  if (!pair) return util::fail(pair.error());
  return sim::to_json(pair->controls->copy());
}

CommandResult simulator_live(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto pair = device_pair(call, *id);
  if (!pair) return util::fail(pair.error());
  return sim::to_json(pair->live->copy());
}

CommandResult simulator_set(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto controls = read_arg<sim::Controls>(call, "controls", sim::read_json);
  if (!controls) return util::fail(controls.error());
  UTIL_RETURN_IF_ERROR(require_admin(call));
  auto pair = device_pair(call, *id);
  if (!pair) return util::fail(pair.error());
  pair->controls->replace(*std::move(controls));
  return nullptr;
}

CommandResult simulator_key(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto key = read_arg<sim::Key>(call, "key", sim::read_json);
  if (!key) return util::fail(key.error());
  UTIL_RETURN_IF_ERROR(require_admin(call));
  auto pair = device_pair(call, *id);
  if (!pair) return util::fail(pair.error());
  return done_text(sim::press(*pair, *key));
}

CommandResult simulator_preset_tare(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto tare = read_arg<sim::Decimal>(call, "tare", sim::read_decimal);
  if (!tare) return util::fail(tare.error());
  UTIL_RETURN_IF_ERROR(require_admin(call));
  auto pair = device_pair(call, *id);
  if (!pair) return util::fail(pair.error());
  return done_text(sim::preset_tare(*pair, *tare));
}

CommandResult simulator_scenario(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto input = read_arg<sim::ScenarioInput>(call, "scenario", sim::read_json);
  if (!input) return util::fail(input.error());
  UTIL_RETURN_IF_ERROR(require_admin(call));
  auto pair = device_pair(call, *id);
  if (!pair) return util::fail(pair.error());
  // The simulator's transport paces its steps on the system's monotonic clock.
  return done_text(sim::start_scenario(*pair, *input, util::system_clock().monotonic()));
}

}  // namespace

void register_simulator_commands(lib::Dispatcher& dispatcher) {
  dispatcher.add({"simulator_controls", {"id"}, lib::Mode::Inline, simulator_controls});
  dispatcher.add({"simulator_set", {"id", "controls"}, lib::Mode::Inline, simulator_set});
  dispatcher.add({"simulator_live", {"id"}, lib::Mode::Inline, simulator_live});
  dispatcher.add({"simulator_key", {"id", "key"}, lib::Mode::Inline, simulator_key});
  dispatcher.add({"simulator_preset_tare", {"id", "tare"}, lib::Mode::Inline, simulator_preset_tare});
  dispatcher.add({"simulator_scenario", {"id", "scenario"}, lib::Mode::Inline, simulator_scenario});
}

}  // namespace devices
