/*
 * Runs one device: opens it through the weighing library's runtime and follows its events on a
 * thread of its own. `start` builds the shared stop flag, status, monitor and runtime, subscribes,
 * adds and starts the device, and only then launches a `DeviceLoop`. The loop corrects each
 * reading, records it in the shared status and monitor, and passes it to the listener; state
 * changes and counters go out as copies of the status. `Handle` shares those same objects, so
 * `snapshot` reads what the loop writes, and `stop` must end the thread before it shuts the
 * runtime down.
 */
#include "scale/driver.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "brv_weigh/protocol/registry.h"
#include "platform/thread.h"
#include "scale/device_format.h"
#include "scale/driver_reading.h"
#include "scale/driver_settings.h"
#include "scale/profile_registry.h"
#include "util/log.h"

namespace scale::driver {

namespace rt = brv_weigh::runtime;
using runner::ConnState;
using runner::DeviceStatus;

namespace {

using SharedStatus = std::shared_ptr<util::Guarded<DeviceStatus>>;
using SharedMonitor = std::shared_ptr<util::Guarded<runner::Monitor>>;

ConnState conn_state(rt::DeviceState::Kind kind) {
  switch (kind) {
    case rt::DeviceState::Kind::Disconnected:
    case rt::DeviceState::Kind::Stopped: return ConnState::disconnected;
    case rt::DeviceState::Kind::Connecting: return ConnState::connecting;
    case rt::DeviceState::Kind::Connected: return ConnState::connected;
    case rt::DeviceState::Kind::Receiving: return ConnState::receiving;
    case rt::DeviceState::Kind::Stale: return ConnState::stale;
    case rt::DeviceState::Kind::Reconnecting: return ConnState::reconnecting;
    case rt::DeviceState::Kind::Error: return ConnState::error;
  }
  // Reached only by a value outside the cases above; it reads as disconnected.
  return ConnState::disconnected;
}

std::uint64_t wall_ms(const util::Clock& clock) {
  const std::int64_t ms = util::unix_ms(clock.now());
  // A clock set before 1970 gives a negative time, which would turn into a huge number if cast
  // unsigned; it becomes 0 instead.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The device's first status: its path, and for a serial device the line asked for.
DeviceStatus first_status(const Start& start) {
  DeviceStatus status(start.device);
  if (start.simulator) {
    status.path = start.simulator->path;
  } else {
    status.path = endpoint(start.device);
  }
  // A simulated device opens no serial line, so `applied` stays unset for it even when its
  // connection is serial.
  if (start.device.connection == config::Connection::serial && !start.simulator) {
    status.applied = transport::Applied{start.device.serial.port, line_summary(start.device), {}, {}};
  }
  return status;
}

// The device's decimal places and unit, against its profile's.
DeviceFormat format_of(const Start& start) {
  DeviceFormat format;
  format.places = start.device.implied_decimals;
  if (start.device.unit) format.unit = brv_weigh::reading::unit_from_name(normalize::symbol(*start.device.unit));
  // A simulated device needs the profile's places even when it has no places or unit of its own,
  // because `format_of_frame` fills in the places for each frame later and `apply` does nothing
  // with them unless `profile_places` is set. The registry must already be set here, which `start`
  // sees to.
  if (!format.is_empty() || start.simulator) {
    if (const auto pipeline = start.registry->get(start.profile_id)) {
      format.profile_places = implied_places(pipeline->profile());
    }
  }
  return format;
}

void send(const runner::Listener& listener, runner::DeviceEvent event) {
  // Both the holder and the function inside it may be empty. The listener runs on the calling
  // thread: the device thread for the loop's events, the caller's own for a refusal in `start`.
  if (listener && *listener) (*listener)(event);
}

// Adds the device to the runtime and starts it. Error: the library's text.
std::expected<void, std::string> add_and_start(rt::Runtime& runtime, const Start& start,
                                               rt::DeviceConfig settings) {
  brv_weigh::error::Status added;
  if (start.simulator) {
    std::unique_ptr<brv_weigh::transport::Transport> link =
        start.simulator->connector->open(start.device.simulator, start.simulator->path);
    added = runtime.add_device_with_transport(std::move(settings), std::move(link));
  } else {
    added = runtime.add_device(std::move(settings));
  }
  if (!added) return std::unexpected(added.error().text());
  // The runtime finds the device by its id, so it has to be added first.
  if (auto started = runtime.start(start.device.id); !started) return std::unexpected(started.error().text());
  return {};
}

// The device thread's work.
class DeviceLoop {
 public:
  // Copies what it needs out of `start`, which is gone once `driver::start` returns while the
  // thread runs on. The clock is held only as a pointer, so it must outlive the thread.
  DeviceLoop(const Start& start, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<rt::Runtime> runtime,
             rt::Subscription events, SharedStatus status, SharedMonitor monitor)
      : device_(start.device),
        listener_(start.listener),
        clock_(start.clock),
        format_(format_of(start)),
        simulator_live_(start.simulator && start.simulator->connector ? start.simulator->connector->pair().live
                                                                      : nullptr),
        stop_(std::move(stop)),
        runtime_(std::move(runtime)),
        events_(std::move(events)),
        status_(std::move(status)),
        monitor_(std::move(monitor)) {}

  const std::string& device_id() const { return device_.id; }

  void run() {
    platform::name_current_thread("device");
    // The judge lives as long as this run, so stability is worked out afresh each time the device
    // is started.
    auto judge = stability_judge(device_);
    util::MonoTime last_counters = clock_->monotonic();
    while (!stop_->load()) {
      // The wait is bounded so that a silent device still gets its stop flag checked and its
      // counters published.
      if (auto event = events_.recv_timeout(EVENT_WAIT)) handle(*event, judge);
      const util::MonoTime now = clock_->monotonic();
      if (now - last_counters >= COUNTERS_EVERY) {
        // Set to the present time rather than moved on by one interval, so a long delay is
        // followed by one update and not by a burst of them.
        last_counters = now;
        publish_counters();
      }
    }
  }

 private:
  using Judge = std::optional<brv_weigh::stability::StabilityEstimator>;

  // Event kinds not named here are ignored.
  void handle(const rt::DeviceEvent& event, Judge& judge) {
    if (const auto* reading = event.get_if<rt::DeviceEvent::Reading>()) {
      on_reading(reading->reading, judge);
    } else if (const auto* state = event.get_if<rt::DeviceEvent::State>()) {
      on_state(state->state);
    } else if (const auto* failed = event.get_if<rt::DeviceEvent::OpenFailed>()) {
      on_open_failed(*failed);
    } else if (const auto* rejected = event.get_if<rt::DeviceEvent::Rejected>()) {
      on_rejected(rejected->reason);
    }
  }

  void on_reading(brv_weigh::reading::Reading library, Judge& judge) {
    // This comes first so that the judge, the console reading and the stored weight all see the
    // device's places and unit. `apply` does not touch `raw`, so the monitor still shows the bytes
    // as received.
    apply(format_of_frame(library), library);
    if (judge) judge->update(library, clock_->monotonic());
    runner::Reading reading = console_reading(library, device_);
    monitor_->with([&](runner::Monitor& monitor) { monitor.push("rx", library.raw); });
    status_->with([&](DeviceStatus& status) {
      status.state = ConnState::receiving;
      // A reading proves the link works, so an earlier failure text and the count of attempts are
      // cleared.
      status.message.reset();
      status.attempts = 0;
      status.last_rx_ms = reading.at_ms;
      // A reading without a kilogram figure replaces `last_reading` but leaves the last weight and
      // its time as they were.
      if (reading.kg) {
        status.last_weight = reading;
        status.last_valid_ms = reading.at_ms;
      }
      status.last_reading = reading;
    });
    // Sent after the status is updated, so a listener that takes a snapshot finds this reading in
    // it. It is moved here because nothing uses it afterwards.
    send(listener_, std::move(reading));
  }

  void on_state(const rt::DeviceState& state) {
    // The lambda returns the status by value, so the listener gets a copy and is called after the
    // access to the shared status has ended. The handlers below do the same.
    DeviceStatus copy = status_->with([&](DeviceStatus& status) {
      // Each state change clears the previous text, and only an error state brings a new one.
      // `attempts` is left alone and goes back to 0 with the next reading.
      status.message.reset();
      status.state = conn_state(state.kind);
      if (state.kind == rt::DeviceState::Kind::Error) status.message = state.error;
      return status;
    });
    send(listener_, std::move(copy));
  }

  void on_open_failed(const rt::DeviceEvent::OpenFailed& failed) {
    DeviceStatus copy = status_->with([&](DeviceStatus& status) {
      status.state = ConnState::reconnecting;
      status.message = failed.reason;
      status.attempts = failed.attempt;
      return status;
    });
    send(listener_, std::move(copy));
  }

  // No event: the next counters update sends the status.
  void on_rejected(const std::string& reason) {
    monitor_->with([&](runner::Monitor& monitor) { monitor.note(reason); });
    const std::uint64_t now_ms = wall_ms(*clock_);
    status_->with([&](DeviceStatus& status) {
      status.message = std::string(LINES_NOT_READ);
      status.failures.push_back(runner::Failure{now_ms, "rejected", "", "", reason});
      // New failures go in at the back, so the surplus is cut from the front, oldest first: one
      // entry over the limit drops one.
      if (status.failures.size() > FAILURES_KEPT) {
        status.failures.erase(status.failures.begin(),
                              status.failures.begin() + static_cast<std::ptrdiff_t>(status.failures.size() - FAILURES_KEPT));
      }
    });
  }

  void publish_counters() {
    auto diagnostics = runtime_->diagnostics(device_.id);
    // Without diagnostics nothing is sent, and the status keeps its last counters.
    if (!diagnostics) return;
    const rt::DeviceCounters& counters = diagnostics->counters;
    DeviceStatus copy = status_->with([&](DeviceStatus& status) {
      // The library's figures are assigned, not added, so publishing the same ones twice counts
      // nothing double. The copy sent below also carries the message and failures `on_rejected`
      // left in the status.
      status.counters.rx_bytes = counters.bytes_rx;
      status.counters.tx_bytes = counters.bytes_tx;
      status.counters.frames = counters.frames_valid;
      status.counters.invalid_frames = counters.frames_invalid;
      status.counters.checksum_failures = counters.checksum_failures;
      status.counters.parse_failures = counters.parse_failures;
      status.counters.poll_timeouts = counters.timeouts;
      return status;
    });
    send(listener_, std::move(copy));
  }

  // The simulator is the indicator: its frames carry no decimal point, and the decimals of its
  // digits are those of its division at the moment it sent them, whatever the device was saved
  // with, so a simulated device reads each frame at the decimals it was sent with.
  DeviceFormat format_of_frame(const brv_weigh::reading::Reading& library) const {
    if (!simulator_live_) return format_;
    const std::string text(library.raw.begin(), library.raw.end());
    const std::uint32_t places =
        simulator_live_->with([&](simulator::Live& live) { return simulator::places_of_frame(live, text); });
    DeviceFormat format = format_;
    // Limited before the cast, so a large figure can't wrap in 8 bits. With 2 places for a frame
    // whose digits read as 12505 under a profile of 0 places, `apply` makes 125.05.
    format.places = static_cast<std::uint8_t>(std::min<std::uint32_t>(places, brv_weigh::Decimal::kMaxScale));
    return format;
  }

  const config::DeviceConfig device_;
  const runner::Listener listener_;
  // Not owned.
  const util::Clock* const clock_;
  const DeviceFormat format_;
  const std::shared_ptr<util::Guarded<simulator::Live>> simulator_live_;  // a simulated device's, else null
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<rt::Runtime> runtime_;
  rt::Subscription events_;
  SharedStatus status_;
  SharedMonitor monitor_;
};

}  // namespace

// The thread works on the shared objects and never on the handle, so a handle can be moved while
// its device runs. The one moved from has no runtime and no thread, and stopping it does nothing.
Handle::Handle(Handle&&) noexcept = default;

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The old device has to end first: assigning over a `std::thread` that is still joinable
    // terminates the program.
    stop();
    device_id_ = std::move(other.device_id_);
    stop_ = std::move(other.stop_);
    runtime_ = std::move(other.runtime_);
    status_ = std::move(other.status_);
    monitor_ = std::move(other.monitor_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// Blocks until the device thread has ended, for the same reason: a joinable thread must not be
// destroyed.
Handle::~Handle() { stop(); }

// A handle that was never started, or was moved from, gives a default status.
DeviceStatus Handle::snapshot() const { return status_ ? status_->copy() : DeviceStatus{}; }

bool Handle::stop() {
  if (stop_) stop_->store(true);
  // The loop holds the runtime as well, so it has to end before the use count below can fall to 1.
  // Never call this from the listener on the device thread, which would then wait for itself.
  if (thread_.joinable()) thread_.join();
  if (!runtime_) return true;
  // Taking the runtime out of the handle makes a repeated stop harmless, but later calls answer
  // true, so only the first one can tell that the port is still held.
  std::shared_ptr<rt::Runtime> runtime = std::move(runtime_);
  if (runtime.use_count() != 1) return true;  // its last holder shuts it down
  if (auto stopped = runtime->shutdown(); !stopped) {
    util::log_line("The device {} was stopped but still holds its port: {}", device_id_,
                   stopped.error().text());
    return false;
  }
  return true;
}

Handle start(Start start) {
  // Has to be settled before anything else, since the runtime and `format_of` both use the
  // registry.
  if (!start.registry) start.registry = builtin_registry();
  Handle handle;
  DeviceStatus status = first_status(start);
  handle.device_id_ = start.device.id;
  handle.stop_ = std::make_shared<std::atomic<bool>>(false);
  handle.monitor_ = std::make_shared<util::Guarded<runner::Monitor>>(runner::Monitor(*start.clock));
  rt::RuntimeOptions options;
  if (start.test_stop_timeout) options.stop_timeout = *start.test_stop_timeout;
  handle.runtime_ = std::make_shared<rt::Runtime>(start.registry, std::move(options));
  // Subscribed before the device is added and started, so its first events wait for the loop
  // instead of being missed.
  rt::Subscription events = handle.runtime_->subscribe(start.device.id);

  // Turns a failure into a handle without a thread, whose snapshot shows the error, and tells the
  // listener once. It moves `handle` out, so the caller must return its result at once.
  const auto refuse = [&](std::string message) {
    status.state = ConnState::error;
    status.message = std::move(message);
    // Before the loop is built there is no shared status yet; after that the existing one is
    // replaced, so that everyone sharing it sees the error.
    if (handle.status_) {
      handle.status_->replace(status);
    } else {
      handle.status_ = std::make_shared<util::Guarded<DeviceStatus>>(status);
    }
    send(start.listener, status);
    return std::move(handle);
  };

  auto settings = weigh_device(start.device, start.profile_id);
  if (!settings) return refuse(std::move(settings).error());
  if (auto running = add_and_start(*handle.runtime_, start, std::move(*settings)); !running) {
    return refuse(std::move(running).error());
  }

  // Must exist before the loop, which keeps the same pointer; otherwise snapshots would not show
  // what the loop records.
  handle.status_ = std::make_shared<util::Guarded<DeviceStatus>>(status);
  auto loop = std::make_shared<DeviceLoop>(start, handle.stop_, handle.runtime_, std::move(events), handle.status_,
                                           handle.monitor_);
  try {
    if (start.test_fail_thread) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // The lambda holds its own pointer to the loop, which keeps the loop alive until the thread is
    // done, long after `start` has returned.
    handle.thread_ = std::thread([loop] {
      // An exception that leaves a thread's function terminates the whole program, so it is caught
      // and logged here.
      try {
        loop->run();
      } catch (const std::exception& failure) {  // a listener that threw: the device is no longer followed
        util::log_line("The device thread of {} ended: {}", loop->device_id(), failure.what());
      }
    });
  } catch (const std::exception&) {
    // Nothing reads the device without its thread: the library's worker is stopped and the
    // technician told.
    loop.reset();
    (void)handle.runtime_->shutdown();
    return refuse(std::string(NO_DEVICE_THREAD));
  }
  return handle;
}

}  // namespace scale::driver
