// File: scale/driver.h
//
// The device driver: runs one scale device on the weighing library's runtime and hands what comes
// out to a listener as the console's own readings and statuses (scale/runner.h). Each started
// device gets a runtime of its own holding just that device (the library's worker opens the
// serial port, the network address or the built-in simulator, frames and decodes the bytes with
// the device's protocol profile and reconnects) and a console thread named "device" that takes
// the runtime's events: it waits at most EVENT_WAIT for each, turns readings, state changes and
// failed opens into events for the listener at once, notes refused lines in the status and the
// raw monitor, and every COUNTERS_EVERY copies the library's counters into the status and sends
// it, so a running device reports at least every half second.
//
// Before a reading is made, the device's own decimal places and unit are applied to frames that
// carry none (scale/device_format.h), then the device's software stability judge, when it has one.
//
// A device that cannot start (a refusal of scale/driver_settings.h, a refusal of the library, or
// a device thread that cannot be made) is reported as its status, state error with the reason,
// in one status event on the starting thread; its handle then has no thread.
//
// Thread-safety: a Handle is used by one owner; its status and monitor sit behind locks of their
// own, which the Reader may take from any thread (never both at once: the device thread takes the
// monitor's and lets it go before it takes the status's). The listener runs on the device thread
// (and once on the starting thread for a refusal) with no lock held and gets its own copy.
// `Handle::stop` must not be called from the device's own listener. Units: milliseconds.
//
//   scale::driver::Handle handle = scale::driver::start({.device = device, .profile_id = "acme-1",
//                                                        .listener = listener});
//   show(handle.snapshot());
//   handle.stop();   // true once the thread has ended and the port is closed
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "brv_weigh/runtime/runtime.h"
#include "scale/config.h"
#include "scale/runner.h"
#include "scale/simulator.h"
#include "scale/simulator_transport.h"
#include "util/clock.h"

namespace brv_weigh::protocol {
class Registry;
}

namespace scale::driver {

// Failures a status keeps, newest last.
inline constexpr std::size_t FAILURES_KEPT = 20;
// How often the device thread copies the library's counters into the status and sends it.
inline constexpr std::chrono::milliseconds COUNTERS_EVERY{500};
// The longest the device thread waits for one library event.
inline constexpr std::chrono::milliseconds EVENT_WAIT{200};
// The status message after a rejected line.
inline constexpr std::string_view LINES_NOT_READ =
    "The scale is sending lines its protocol profile can't read. Run Find Settings in Settings \u203a Hardware & "
    "Legal.";
// The status message when the device's thread cannot be made.
inline constexpr std::string_view NO_DEVICE_THREAD =
    "The console could not start reading this device. Close other programs or restart the console, then connect "
    "again.";

// The simulator a simulated device is read from: its connector and its port's path.
struct SimulatorLink {
  std::shared_ptr<const simulator::SimConnector> connector;
  std::string path;  // "sim://SIM-1"
};

// What `start` is given.
struct Start {
  config::DeviceConfig device;
  std::string profile_id;                  // the device's weigh_profile_id, empty when it has none
  std::optional<SimulatorLink> simulator;  // present exactly for a simulated device
  runner::Listener listener;
  // The profiles to read with; empty: the shared registry current now (scale::driver::registry()),
  // so a profile imported later reaches the device only when it is started again.
  std::shared_ptr<const brv_weigh::protocol::Registry> registry;
  // The clock of the counters' pace, failure times and monitor entries; REQUIRES: outlives the handle.
  const util::Clock* clock = &util::system_clock();
  // Makes the device thread fail to start, as when the system has no thread left.
  bool test_fail_thread = false;
  // How long a stop waits for the library's worker; none: the library's own time-out (5 s).
  std::optional<std::chrono::milliseconds> test_stop_timeout;
};

// One running device.
class Handle {
 public:
  Handle(Handle&&) noexcept;
  Handle& operator=(Handle&&) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Stops the device as `stop` does.
  ~Handle();

  // A copy of the device's status, taken under its lock.
  runner::DeviceStatus snapshot() const;

  // Ends the device: sets the stop flag, waits for the device thread, then shuts the runtime down,
  // which stops the library's worker and closes the port. Answers whether the port was let go:
  // false when the worker did not stop within the library's stop time-out; it then ends on its
  // own, keeping the port until it does, and one line on stderr names the device. Idempotent (a
  // later call answers true).
  bool stop();

  // Whether a device thread runs (false when the device could not start).
  bool has_thread() const { return thread_.joinable(); }

  // The device's status and raw monitor, each under its own lock (read by the Reader).
  const std::shared_ptr<simulator::Guarded<runner::DeviceStatus>>& status() const { return status_; }
  const std::shared_ptr<simulator::Guarded<runner::Monitor>>& monitor() const { return monitor_; }

 private:
  friend Handle start(Start start);
  Handle() = default;

  std::string device_id_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<brv_weigh::runtime::Runtime> runtime_;
  std::shared_ptr<simulator::Guarded<runner::DeviceStatus>> status_;
  std::shared_ptr<simulator::Guarded<runner::Monitor>> monitor_;
  std::thread thread_;
};

// Starts the device; never fails as such (see the file comment).
Handle start(Start start);

}  // namespace scale::driver
