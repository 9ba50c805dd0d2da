// File: serial/reader.h
//
// The Reader: the console's run-time view of its scale devices. It starts and stops the device
// threads of scale/driver.h, remembers which device each weighing screen follows (serial/role.h),
// keeps the latest reading per screen (and per weight mode, for indicators that send gross, tare
// and net frames), keeps the weighbridge platform's story (serial/bridge.h), and turns every device
// event into the window events `device-reading`, `device-status`, `scale-reading` and
// `scale-status`, reading events at most once per EVENT_GAP per device and weight mode (an
// indicator's gross, tare and net lines of one moment all reach the page). It also keeps the simulator
// pair of every simulated device and the issued weight locks (serial/locked_weight.h), which it
// hands out only for a fresh, stable, non-error reading under the legal rules (scale/legal.h).
//
// There is one Reader per process: application state made empty at start-up and registered in
// kernel::States; reach it with `states.get<serial::Reader>()` (or `call.state<serial::Reader>(...)`).
// Every (re)start of a device goes through `start_device`.
//
// Thread-safety: every member may be called from any thread. Each table sits behind its own lock
// and no operation holds two of `running`, `latest`, `by_mode`, `bridge` at once; `set_followed`
// and a device's listener storing a reading hold `followed` while they take the others one after
// another, so a role's latest reading always comes from the device it follows. Starting and stopping one device id
// is serialised (a second start or a stop of the same id waits for the first), so a device never
// has two threads or two owners of its port. `start`, `stop` and `stop_all` block until the device
// thread has ended and its port is closed: never call them from a device's own listener.
// The weight-lock operations save their changes (journal entries, now and then the whole list)
// through the persist callback, which takes the vehicle::Store lock: REQUIRES the caller does not
// hold that lock.
//
// Units: epoch milliseconds, kilograms.
//
//   auto& reader = app.states().get<serial::Reader>();
//   serial::start_device(app, device);                       // hashes the device, (re)starts it
//   reader.set_followed(serial::Role::weighbridge, device.id);
//   auto lock = reader.lock_weight(serial::Role::weighbridge, operator_id);   // or the refusal
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brv_weigh/protocol/registry.h"
#include "scale/config.h"
#include "scale/discovery.h"
#include "scale/runner.h"
#include "scale/simulator.h"
#include "serial/bridge.h"
#include "serial/locked_weight.h"
#include "serial/role.h"
#include "util/clock.h"
#include "util/result.h"

namespace kernel {
class App;
class EventHub;
}  // namespace kernel

namespace serial {

// Least time between two reading events of one device.
inline constexpr std::chrono::milliseconds EVENT_GAP{50};

// Refusals of lock_weight (besides the legal rules of scale/legal.h and serial/locked_weight.h).
inline constexpr std::string_view NO_WEIGHBRIDGE_SCALE =
    "No weighbridge scale is set for this console. Choose it in Settings \u203a Hardware & Legal.";
inline constexpr std::string_view NO_PREP_SCALE =
    "No weigh scale is set for Material Preparation. Choose it in Settings \u203a Hardware & Legal.";
inline constexpr std::string_view NO_SCALE_READ = "No scale is being read. Connect the scale in Settings.";
inline constexpr std::string_view NO_WEIGHT_YET = "The scale has not sent a weight yet.";
// Refusals of check_lock_scale: a weight locked from another scale than the one the save is for.
inline constexpr std::string_view NOT_WEIGHBRIDGE_LOCK =
    "This weight was locked from another scale, not the weighbridge scale. Lock it again on the weighbridge.";
inline constexpr std::string_view NOT_PREP_LOCK =
    "This weight was locked from another scale, not the Material Preparation scale. Lock it again on that scale.";
// The refusal of check_lock_scale for the weighbridge: a lock of the indicator's net or tare (one
// Material Preparation took while it reads the weighbridge scale, say) is never a weighbridge weight.
inline constexpr std::string_view NOT_GROSS_LOCK =
    "This weight was locked while the indicator showed a net or tare weight, not the gross. Switch it to gross and "
    "lock it again on the weighbridge.";

// Sends one window event; must be callable from any thread and must not throw. A failed emit is
// ignored.
using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// An Emit that hands events to `hub`. REQUIRES: the hub outlives every device the Reader runs
// (stop_all before the hub goes).
Emit emit_to(kernel::EventHub& hub);

// What the Reader hands its keeper after changes, in the order of the changes: the whole list
// (issued_locks_text), which replaces what is kept and empties the journal, or journal entries
// (issued_lock_entry, taken_lock_entry) to add after what is kept. The journal is replaced by the
// list once it grows as long as the list, so one change costs about one lock's text however many
// locks are issued.
struct LocksSave {
  std::optional<std::string> list;
  std::vector<std::string> entries;  // when `list` is none
};
// Keeps a LocksSave (persist_scale_locks at start-up); answers whether it was stored. After a
// failure the next save is the whole list, so nothing is lost.
using SaveLocks = std::function<bool(const LocksSave& save)>;

// A running device that uses a port.
struct PortUser {
  std::string id;
  std::string name;
};

class Reader {
 public:
  // An empty Reader: nothing runs, nothing followed, no locks, no persist callback. `clock` gives
  // now for the platform story, the event gap, freshness and the locks' ages.
  // REQUIRES: `clock` outlives the Reader.
  explicit Reader(Emit emit = {}, const util::Clock& clock = util::system_clock());
  // Stops every device.
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // --- running devices ---

  // (Re)starts the device: stops its earlier thread and closes its port first, then starts it over
  // `registry` (the shared profile registry current now; null: the simulator-only one). A simulator device reads from its pair (seeded with
  // its saved indicator on first use) at "sim://SIM-1". A device that cannot start still runs as an
  // entry whose status says error (reported through device-status and scale-status). Never fails.
  void start(const scale::config::DeviceConfig& device, std::string config_hash,
             std::shared_ptr<const brv_weigh::protocol::Registry> registry = nullptr);
  // Stops the device and waits until its port is released; forgets the latest readings of the
  // roles that follow it (they keep following it; the platform story stays). A device that ran
  // sends its last status, `disconnected` with its last counters and no message (device-status, and
  // scale-status "stopped" for each role that follows it); a restart sends it too. Nothing to stop
  // is no error. Answers false when the device did not let its port go in time (scale/driver.h).
  bool stop(std::string_view id);
  // `stop` for every device running at the time of the call, one after the other.
  void stop_all();
  // Whether the id runs (also when its driver failed to start).
  bool is_running(std::string_view id) const;
  // A running device whose saved serial port text equals `path` exactly, whatever its connection;
  // none for an empty path.
  std::optional<PortUser> port_user(std::string_view path) const;
  // A copy of the device's status, or none when it is not running.
  std::optional<scale::runner::DeviceStatus> status(std::string_view id) const;
  // The device's raw-monitor entries with seq above `since`; empty when not running.
  std::vector<scale::runner::MonitorEntry> monitor(std::string_view id, std::uint64_t since) const;
  // Empties the device's raw monitor; nothing when not running.
  void clear_monitor(std::string_view id);

  // --- roles and the platform ---

  std::optional<std::string> followed(Role role) const;
  // Sets (or with none clears) the device the role follows. A change forgets the role's latest
  // readings and, for the weighbridge, resets the platform story; the same device changes nothing.
  void set_followed(Role role, const std::optional<std::string>& id);
  // The weighbridge platform's zero, trace and time since the vehicle came on.
  BridgeSnapshot snapshot() const;
  // A weighing was saved from the weighbridge's current vehicle (Bridge::weighing_saved).
  void weighing_saved();

  // --- the built-in simulator ---

  // The shared Controls and Live of that simulator, made with their defaults on first use and
  // never removed (they survive the device stopping and starting again).
  scale::simulator::Pair simulator(std::string_view id);
  // The same, except that a new pair for an id not in `saved_ids` is made only while fewer than
  // `unsaved_limit` pairs are kept for ids not in `saved_ids`; none past that (nothing is made).
  std::optional<scale::simulator::Pair> simulator_within(std::string_view id,
                                                         const std::set<std::string, std::less<>>& saved_ids,
                                                         std::size_t unsaved_limit);
  std::shared_ptr<util::Guarded<scale::simulator::Controls>> simulator_controls(std::string_view id);
  std::shared_ptr<util::Guarded<scale::simulator::Live>> simulator_live(std::string_view id);

  // The serial ports to offer for a device (scale::discovery::list_ports with the typed-in ports);
  // no simulator port is added.
  std::vector<scale::discovery::PortInfo> list_ports(const std::vector<std::string>& manual_ports) const;

  // --- weight locks ---

  // A LockedWeight from the latest reading of the scale the role follows, issued and remembered
  // for LOCK_KEPT_MS; or the refusal sentence. REQUIRES: the vehicle::Store lock is not held.
  [[nodiscard]] util::Result<LockedWeight> lock_weight(Role role, const std::optional<std::string>& operator_id);
  // Replaces the issued locks with those in `saved` (none or unreadable: none), installs `save` and
  // saves at once (locks 24 hours old or more are dropped first).
  void keep_locks_in(const std::optional<std::string>& saved, SaveLocks save);
  // Success when an equal lock is issued; else LOCK_GONE.
  [[nodiscard]] util::Status check_lock(const LockedWeight& lock);
  // Success when the lock was taken from the scale `role` follows now; else NOT_WEIGHBRIDGE_LOCK
  // or NOT_PREP_LOCK (also when the role follows no scale). For the weighbridge the lock must also
  // be of the gross the weighbridge's own rules allow (no net or tare), else NOT_GROSS_LOCK.
  [[nodiscard]] util::Status check_lock_scale(const LockedWeight& lock, Role role) const;
  // Removes the first equal issued lock; LOCK_GONE when there is none. Of two racing takes of one
  // lock exactly one succeeds.
  [[nodiscard]] util::Status take_lock(const LockedWeight& lock);
  // Issues the lock again (with a new issue time) unless an equal lock is still issued.
  void return_lock(const LockedWeight& lock);

  // --- hooks for tests ---

  // Runs the listener of a running device with `event`, as the device thread would.
  void test_deliver(std::string_view id, const scale::runner::DeviceEvent& event);
  // Replaces the status of a running device; false when it is not running.
  bool test_set_status(std::string_view id, const scale::runner::DeviceStatus& status);
  // The role's latest reading.
  std::optional<scale::runner::Reading> test_latest(Role role) const;
  // The issued locks, oldest first.
  std::vector<IssuedLock> test_locks() const;

  struct Shared;   // the tables shared with every listener (serial/reader.cpp)
  struct Running;  // one started device

 private:
  std::mutex& start_lock(const std::string& id);
  // REQUIRES: the id's start lock is held. Answers as stop does.
  bool stop_started(const std::string& id);
  std::shared_ptr<Running> find_running(std::string_view id) const;
  scale::simulator::Pair simulator_seeded(const scale::config::DeviceConfig& device);
  std::uint64_t now_ms() const;
  // The one road to the locks list: prune, change (noting its journal entries), then save outside
  // the list's lock.
  template <class Change>
  auto change_locks(Change&& change);
  // Hands persist_ the changes not yet kept: journal entries, or the whole list when one is due.
  void save_locks();

  // Constant after construction.
  const util::Clock* clock_;
  std::shared_ptr<Shared> shared_;  // followed, latest, by_mode, bridge, emit; each under its lock

  mutable std::mutex running_mutex_;
  std::map<std::string, std::shared_ptr<Running>, std::less<>> running_;  // guarded by running_mutex_

  // One lock per device id, held across a whole stop-then-start or stop (acquired before
  // running_mutex_); entries are never removed.
  std::mutex starts_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> starts_;  // guarded by starts_mutex_

  std::mutex simulators_mutex_;
  std::map<std::string, scale::simulator::Pair, std::less<>> simulators_;  // guarded by simulators_mutex_

  std::mutex persist_mutex_;            // never taken while locks_mutex_ is held
  SaveLocks persist_;                   // guarded by persist_mutex_

  mutable std::mutex locks_mutex_;      // acquired after persist_mutex_, when both are held
  std::vector<IssuedLock> locks_;       // guarded by locks_mutex_
  std::vector<std::string> unsaved_;    // guarded by locks_mutex_: entries of changes not yet kept, in order
  bool list_unsaved_ = true;            // guarded by locks_mutex_: the next save is the whole list
  std::size_t journal_length_ = 0;      // guarded by locks_mutex_: entries kept after the last whole list
};

// The entry every caller uses to (re)start a device: takes the Reader from the application state,
// computes the device's configuration hash over the shared profile registry and calls start.
void start_device(const kernel::App& app, const scale::config::DeviceConfig& device);

// Points the Weighbridge at `primary_scale` and Material Preparation at `prep_scale` (else
// `primary_scale`) of the saved devices document; ids are handed on as they stand. Never fails.
void follow_configured_scales(const kernel::App& app);

}  // namespace serial
