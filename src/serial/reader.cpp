/*
 * Runs a driver for each started device and keeps what the devices report for the roles that
 * follow them. A driver hands its events to the device's DeviceListener, which stores readings in
 * `Shared`, feeds the weighbridge's into the bridge and passes events on to the Emit. The Reader
 * and its listeners own `Shared` jointly, so a listener still has its state whenever it is called.
 * Starts and stops of one id are serialised by a mutex per id. Among the locks of `Shared`,
 * `followed_mutex` comes first, and the others are taken inside it one at a time.
 */
#include "serial/reader.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <utility>
#include <vector>

#include "kernel/events.h"
#include "scale/normalize.h"
#include "serial/reader_internal.h"

namespace serial {

namespace runner = scale::runner;
namespace simulator = scale::simulator;
using scale::config::Connection;
using scale::config::DeviceConfig;

// The hub is captured by reference, so it must outlive the returned Emit and whatever holds a copy
// of it.
Emit emit_to(kernel::EventHub& hub) {
  return [&hub](std::string_view event, const nlohmann::ordered_json& payload) { hub.emit(event, payload); };
}

// --- what the listeners share ---

std::vector<Role> Reader::Shared::roles_following(std::string_view id) const {
  // Takes no lock itself: the caller holds `followed_mutex`, as `DeviceListener::store` does to
  // keep the roles fixed until its reading is stored.
  std::vector<Role> roles;
  for (const Role role : ROLES) {
    const auto it = followed.find(role);
    if (it != followed.end() && it->second == id) roles.push_back(role);
  }
  return roles;
}

std::vector<Role> Reader::Shared::roles_of(std::string_view id) const {
  std::lock_guard lock(followed_mutex);
  return roles_following(id);
}

// Called with `followed_mutex` held by `set_followed` and without it by `stop_started`, so it must
// not take that lock itself.
void Reader::Shared::forget(Role role) {
  {
    std::lock_guard lock(latest_mutex);
    latest.erase(role);
  }
  std::lock_guard lock(by_mode_mutex);
  std::erase_if(by_mode, [role](const auto& entry) { return entry.first.first == role; });
}

namespace {

void send(const Emit& emit, std::string_view event, const nlohmann::ordered_json& payload) {
  // A Reader may be built with an empty Emit: readings are still stored, and nothing is sent.
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {  // a failed emit is ignored; the reading stays stored
  }
}

// The `scale-reading` payload.
nlohmann::ordered_json scale_event(const runner::Reading& reading, bool simulated, Role role) {
  nlohmann::ordered_json event;
  event["weight"] = reading.kg_f64().value_or(0.0);
  event["unit"] = "kg";
  event["stable"] = reading.stable;
  event["raw"] = reading.raw;
  event["at"] = reading.at_ms / 1000;
  event["value"] = reading.value ? nlohmann::ordered_json(reading.value->to_string()) : nullptr;
  event["value_unit"] =
      reading.unit ? nlohmann::ordered_json(std::string(scale::normalize::symbol(*reading.unit))) : nullptr;
  event["mode"] = std::string(scale::parser::label(reading.mode));
  event["state"] = std::string(scale::parser::name(reading.state));
  // A simulated weight is never sent as legal for trade, whatever the reading itself says.
  event["legal_for_trade"] = reading.legal_for_trade && !simulated;
  event["simulator"] = simulated;
  event["role"] = std::string(name(role));
  return event;
}

// The `scale-status` payload.
nlohmann::ordered_json scale_status(const runner::DeviceStatus& status, Role role) {
  // Each connection state other than error and disconnected is sent as "reading".
  std::string_view state = "reading";
  if (status.state == runner::ConnState::error) state = "error";
  if (status.state == runner::ConnState::disconnected) state = "stopped";
  nlohmann::ordered_json event;
  event["state"] = std::string(state);
  event["message"] = status.message ? *status.message : fmt::format("Reading {}", status.path.value_or(""));
  event["role"] = std::string(name(role));
  return event;
}

// One device's listener: stores each reading for the roles that follow the device and sends the
// events, reading events at most once per EVENT_GAP for each weight mode: an indicator holding a
// tare sends its gross, tare and net lines together, and a gap shared by all three would let only
// the gross through, so the page could never show the net.
class DeviceListener {
 public:
  DeviceListener(std::shared_ptr<Reader::Shared> shared, std::string device_id, bool simulated)
      : shared_(std::move(shared)), device_id_(std::move(device_id)), simulated_(simulated) {}

  void operator()(const runner::DeviceEvent& event) {
    if (const auto* reading = std::get_if<runner::Reading>(&event)) {
      // Storing comes first, so a page that reacts to the event finds the reading in place. The
      // roles used for sending are those the reading was stored for.
      const std::vector<Role> roles = store(*reading);
      send_reading(*reading, roles);
    } else {
      // Statuses are not held back by EVENT_GAP: a dropped one might be the last for a long time
      // and leave the pages showing an old state.
      const std::vector<Role> roles = shared_->roles_of(device_id_);
      const auto& status = std::get<runner::DeviceStatus>(event);
      send(shared_->emit, "device-status", runner::to_json(status));
      for (const Role role : roles) send(shared_->emit, "scale-status", scale_status(status, role));
    }
  }

 private:
  // Stores the reading for every role that follows this device and answers those roles. The
  // roles are read and the reading stored under the `followed` lock, taking `latest`, `by_mode`
  // and `bridge` one at a time inside it (the order of set_followed): a role pointed at another
  // device meanwhile never keeps this device's reading as its latest.
  std::vector<Role> store(const runner::Reading& reading) {
    // Read before the locks are taken, so a wait for them does not shift the reading's time on the
    // bridge.
    const std::uint64_t now = runner::epoch_ms(*shared_->clock);
    std::lock_guard followed(shared_->followed_mutex);
    std::vector<Role> roles = shared_->roles_following(device_id_);
    for (const Role role : roles) {
      {
        std::lock_guard lock(shared_->latest_mutex);
        shared_->latest.insert_or_assign(role, reading);
      }
      // A reading of unknown mode still becomes the role's latest, but gets no entry by mode.
      if (reading.mode != scale::parser::WeightMode::unknown) {
        std::lock_guard lock(shared_->by_mode_mutex);
        shared_->by_mode.insert_or_assign({role, reading.mode}, reading);
      }
      if (role == Role::weighbridge) {
        // A reading without a kilogram figure is kept from the bridge, where a 0 in its place
        // would look like an empty platform.
        if (const auto kg = reading.kg_f64()) {
          std::lock_guard lock(shared_->bridge_mutex);
          shared_->bridge.observe(*kg, reading.stable, now);
        }
      }
    }
    return roles;
  }

  void send_reading(const runner::Reading& reading, const std::vector<Role>& roles) {
    // Held through the emits, so one device's reading events go out in order. The Emit must
    // therefore not deliver a reading back to this listener.
    std::lock_guard lock(sent_mutex_);
    const util::MonoTime now = shared_->clock->monotonic();
    const auto last = last_sent_.find(reading.mode);
    // A skipped reading does not move the mark. If the gap were 100 ms, readings of one mode at 0,
    // 60 and 120 ms would send the first and the third.
    if (last != last_sent_.end() && now - last->second < EVENT_GAP) return;
    last_sent_.insert_or_assign(reading.mode, now);
    send(shared_->emit, "device-reading", runner::to_json(reading));
    for (const Role role : roles) send(shared_->emit, "scale-reading", scale_event(reading, simulated_, role));
  }

  const std::shared_ptr<Reader::Shared> shared_;
  const std::string device_id_;
  const bool simulated_;
  std::mutex sent_mutex_;
  std::map<scale::parser::WeightMode, util::MonoTime> last_sent_;  // guarded by sent_mutex_
};

}  // namespace

// --- the Reader ---

Reader::Reader(Emit emit, const util::Clock& clock) : clock_(&clock), shared_(std::make_shared<Shared>()) {
  shared_->emit = std::move(emit);
  shared_->clock = &clock;
}

// Each stopped device still sends a closing status, so whatever the Emit refers to must be alive
// until the Reader is destroyed.
Reader::~Reader() { stop_all(); }

std::uint64_t Reader::now_ms() const { return runner::epoch_ms(*clock_); }

// Stopping a device leaves its mutex in the map, because another thread may hold it or wait on it.
// If the entry were erased, a second start of the id would get a fresh mutex and run beside the
// first.
std::mutex& Reader::start_lock(const std::string& id) {
  std::lock_guard lock(starts_mutex_);
  auto& slot = starts_[id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Holds the id's lock throughout, ends an earlier run of the device, then starts the driver. It
// calls `stop_started` because `stop` would lock the same mutex again. The listener is ready
// before the driver starts, since events may arrive before the device is entered in `running_`.
void Reader::start(const DeviceConfig& device, std::string config_hash,
                   std::shared_ptr<const brv_weigh::protocol::Registry> registry) {
  std::lock_guard serialised(start_lock(device.id));
  stop_started(device.id);

  DeviceConfig copy = device;
  std::optional<scale::driver::SimulatorLink> link;
  if (device.connection == Connection::simulator) {
    const simulator::Pair pair = simulator_seeded(device);
    // Only the copy is changed: the caller's settings keep their port and fingerprint, while the
    // driver and `port_user` see the simulator's path.
    copy.serial.port = fmt::format("{}{}", simulator::PORT_PREFIX, simulator::PORT_NAME);
    copy.serial.fingerprint.reset();
    link = scale::driver::SimulatorLink{std::make_shared<const simulator::SimConnector>(pair), copy.serial.port};
  }
  const std::string profile_id = copy.weigh_profile_id().value_or("");
  // Held by a shared pointer because std::function needs a callable that can be copied, and a
  // DeviceListener with its mutex cannot be.
  auto body = std::make_shared<DeviceListener>(shared_, device.id, device.connection == Connection::simulator);
  runner::Listener listener = std::make_shared<const std::function<void(const runner::DeviceEvent&)>>(
      [body](const runner::DeviceEvent& event) { (*body)(event); });

  // Braces evaluate from left to right, so the driver start has read `copy` before it is moved
  // into the entry.
  auto running = std::make_shared<Running>(Running{
      scale::driver::start(
          {.device = copy, .profile_id = profile_id, .simulator = link, .listener = listener, .registry = registry}),
      std::move(copy), std::move(config_hash), listener});
  std::shared_ptr<Running> replaced;
  {
    std::lock_guard lock(running_mutex_);
    auto& slot = running_[device.id];
    replaced = std::exchange(slot, std::move(running));
  }
  // Cannot happen while starts of one id are serialised; a leftover entry is stopped, never orphaned.
  if (replaced) replaced->handle.stop();
}

bool Reader::stop(std::string_view id) {
  const std::string key(id);
  std::lock_guard serialised(start_lock(key));
  return stop_started(key);
}

// The caller holds the id's start lock. The entry leaves the map under `running_mutex_`, but the
// handle is stopped after that lock is released, so lookups of other devices do not wait for this
// driver to end.
bool Reader::stop_started(const std::string& id) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(running_mutex_);
    if (auto it = running_.find(id); it != running_.end()) {
      running = std::move(it->second);
      running_.erase(it);
    }
  }
  // An id that is not running counts as released.
  const bool released = !running || running->handle.stop();
  // Comes after the driver's stop, so a reading delivered during the stop is forgotten too. The
  // bridge is left alone, so the current vehicle's trace and zero outlast a restart of the device.
  for (const Role role : shared_->roles_of(id)) shared_->forget(role);
  // The device's thread has ended, so this is its last status: every page sees it stopped (its last
  // counters said it was still receiving), and each role that follows it gets "stopped".
  if (running && running->listener && *running->listener) {
    runner::DeviceStatus stopped = running->handle.snapshot();
    // A snapshot that names no device is replaced by a status built from the settings, so the
    // pages can tell which device stopped.
    if (stopped.device_id.empty()) stopped = runner::DeviceStatus(running->device);
    stopped.state = runner::ConnState::disconnected;
    stopped.message.reset();
    (*running->listener)(stopped);
  }
  return released;
}

// The ids are copied first because `stop` takes `running_mutex_` itself and erases from the map
// being walked.
void Reader::stop_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(running_mutex_);
    for (const auto& [id, running] : running_) ids.push_back(id);
  }
  for (const auto& id : ids) stop(id);
}

// The shared pointer keeps the entry alive after the lock is released, so a caller can finish with
// the handle while another thread stops the device.
std::shared_ptr<Reader::Running> Reader::find_running(std::string_view id) const {
  std::lock_guard lock(running_mutex_);
  const auto it = running_.find(id);
  return it == running_.end() ? nullptr : it->second;
}

bool Reader::is_running(std::string_view id) const { return find_running(id) != nullptr; }

std::optional<PortUser> Reader::port_user(std::string_view path) const {
  // An empty path would otherwise match a device whose own port is empty.
  if (path.empty()) return std::nullopt;
  std::lock_guard lock(running_mutex_);
  for (const auto& [id, running] : running_) {
    if (running->device.serial.port == path) return PortUser{id, running->device.name};
  }
  return std::nullopt;
}

std::optional<runner::DeviceStatus> Reader::status(std::string_view id) const {
  const auto running = find_running(id);
  if (!running) return std::nullopt;
  return running->handle.snapshot();
}

std::vector<runner::MonitorEntry> Reader::monitor(std::string_view id, std::uint64_t since) const {
  const auto running = find_running(id);
  // A handle without a monitor answers like a device that is not running: with no entries.
  if (!running || !running->handle.monitor()) return {};
  return running->handle.monitor()->with([since](const runner::Monitor& monitor) { return monitor.since(since); });
}

void Reader::clear_monitor(std::string_view id) {
  const auto running = find_running(id);
  if (!running || !running->handle.monitor()) return;
  running->handle.monitor()->with([](runner::Monitor& monitor) { monitor.clear(); });
}

std::optional<std::string> Reader::followed(Role role) const {
  std::lock_guard lock(shared_->followed_mutex);
  const auto it = shared_->followed.find(role);
  if (it == shared_->followed.end()) return std::nullopt;
  return it->second;
}

// Holds `followed_mutex` to the end. `store` takes it too, so no reading of the old device can
// slip in between the change and the clearing. Setting the id already followed returns early and
// keeps the readings and the trace.
void Reader::set_followed(Role role, const std::optional<std::string>& id) {
  std::lock_guard lock(shared_->followed_mutex);
  const auto it = shared_->followed.find(role);
  const std::optional<std::string> now =
      it == shared_->followed.end() ? std::nullopt : std::optional<std::string>(it->second);
  if (now == id) return;
  if (id) {
    shared_->followed.insert_or_assign(role, *id);
  } else {
    shared_->followed.erase(role);
  }
  shared_->forget(role);
  if (role == Role::weighbridge) {
    std::lock_guard bridge(shared_->bridge_mutex);
    // The zero and the trace came from the old scale and must not be mixed with readings of the
    // new one.
    shared_->bridge = Bridge{};
  }
}

BridgeSnapshot Reader::snapshot() const {
  // Read before the lock, so a vehicle may come on in between with a later start time; the bridge
  // then gives 0 for the time elapsed.
  const std::uint64_t now = now_ms();
  std::lock_guard lock(shared_->bridge_mutex);
  return shared_->bridge.snapshot(now);
}

void Reader::weighing_saved() {
  std::lock_guard lock(shared_->bridge_mutex);
  shared_->bridge.weighing_saved();
}

// The pair is made on first use and kept, so controls set before the device starts are the ones
// its driver runs with.
simulator::Pair Reader::simulator(std::string_view id) {
  std::lock_guard lock(simulators_mutex_);
  const auto it = simulators_.find(id);
  if (it != simulators_.end()) return it->second;
  return simulators_.emplace(std::string(id), simulator::Pair::make()).first->second;
}

std::optional<simulator::Pair> Reader::simulator_within(std::string_view id,
                                                        const std::set<std::string, std::less<>>& saved_ids,
                                                        std::size_t unsaved_limit) {
  std::lock_guard lock(simulators_mutex_);
  const auto it = simulators_.find(id);
  if (it != simulators_.end()) return it->second;
  // Only pairs of unsaved ids count towards the limit. With a limit of 2, a saved A and unsaved X
  // and Y, a new unsaved Z is refused, while X is still answered above. Counting and adding happen
  // under one lock, so two callers cannot both take the last place.
  if (!saved_ids.contains(id)) {
    const auto unsaved = std::ranges::count_if(
        simulators_, [&](const auto& entry) { return !saved_ids.contains(std::string_view(entry.first)); });
    if (static_cast<std::size_t>(unsaved) >= unsaved_limit) return std::nullopt;
  }
  return simulators_.emplace(std::string(id), simulator::Pair::make()).first->second;
}

// The saved indicator settings apply only when the pair is first made. An existing pair keeps its
// controls, so restarting the device does not undo changes made to them.
simulator::Pair Reader::simulator_seeded(const DeviceConfig& device) {
  std::lock_guard lock(simulators_mutex_);
  const auto it = simulators_.find(device.id);
  if (it != simulators_.end()) return it->second;
  simulator::Controls controls;
  if (device.simulator && device.simulator->indicator) controls.indicator = *device.simulator->indicator;
  return simulators_.emplace(device.id, simulator::Pair::make(controls)).first->second;
}

std::shared_ptr<util::Guarded<simulator::Controls>> Reader::simulator_controls(std::string_view id) {
  return simulator(id).controls;
}

std::shared_ptr<util::Guarded<simulator::Live>> Reader::simulator_live(std::string_view id) {
  return simulator(id).live;
}

std::vector<scale::discovery::PortInfo> Reader::list_ports(const std::vector<std::string>& manual_ports) const {
  return scale::discovery::list_ports(manual_ports);
}

// --- hooks for tests ---

void Reader::test_deliver(std::string_view id, const runner::DeviceEvent& event) {
  // Runs the listener on the caller's thread, so storing, EVENT_GAP and sending work as they do
  // for a driver's event.
  const auto running = find_running(id);
  if (running && running->listener && *running->listener) (*running->listener)(event);
}

bool Reader::test_set_status(std::string_view id, const runner::DeviceStatus& status) {
  const auto running = find_running(id);
  // False when the device is not running or its handle has no status to replace.
  if (!running || !running->handle.status()) return false;
  running->handle.status()->replace(status);
  return true;
}

std::optional<runner::Reading> Reader::test_latest(Role role) const {
  std::lock_guard lock(shared_->latest_mutex);
  const auto it = shared_->latest.find(role);
  if (it == shared_->latest.end()) return std::nullopt;
  return it->second;
}

}  // namespace serial
