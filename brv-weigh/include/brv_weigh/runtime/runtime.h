// File: brv_weigh/runtime/runtime.h
//
// `Runtime`: the device side of the weighing library. A caller makes one over a shared profile
// `Registry`, subscribes to events, adds devices (a transport, a protocol profile and a few
// limits; `DeviceConfig`), starts them and finally shuts the runtime down. Each started device
// runs on a worker thread of its own, named "brv-weigh:{id}" (cut to 15 bytes), that opens its
// transport, reads and frames bytes, decodes frames with the device's profile, polls where the
// profile asks, and reconnects with back-off; its states, readings and failures reach every
// matching `Subscription` as `DeviceEvent`s, and `diagnostics` copies its counters and raw
// monitor. Devices cannot be removed one by one.
//
// Stopping: `shutdown` sets each worker's stop signal, which wakes it at once, even in a back-off
// wait or inside its transport's open or write; it waits at most `stop_timeout` (5 s) per device.
// A worker that did not stop in time is reported (Error::Timeout) and kept, so a later `shutdown`
// may collect it; destroying the runtime shuts it down and lets such a worker end on its own.
//
// Thread-safety: every operation may be called from any thread. Locks: the devices map lock is
// held only for lookups, the port-owner scan, insertion and the snapshot at shutdown; each device
// has separate locks for its worker handle, its parked transport and its command sender (the
// parked-transport lock is taken inside the worker lock), none held while a worker is joined.
// Units: milliseconds.
//
//   Runtime runtime(registry);
//   Subscription events = runtime.subscribe("scale-1");
//   DeviceConfig config("scale-1", transport::TcpConfig("10.0.0.5:4001"), "dravenley-simulator");
//   if (auto added = runtime.add_device(config); !added) return fail(added.error().text());
//   if (auto started = runtime.start("scale-1"); !started) return fail(started.error().text());
//   while (auto event = events.recv_timeout(std::chrono::milliseconds(200))) show(*event);
//   (void)runtime.shutdown();
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"
#include "brv_weigh/runtime/clock.h"
#include "brv_weigh/runtime/device_config.h"
#include "brv_weigh/runtime/events.h"
#include "brv_weigh/runtime/monitor.h"
#include "brv_weigh/runtime/subscription.h"
#include "brv_weigh/transport/context.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::protocol {
class Registry;
}

namespace brv_weigh::runtime {

// What `diagnostics` answers for one device.
struct Diagnostics {
  std::string device;
  std::string profile_id;  // the profile in use
  std::uint32_t profile_version = 0;
  DeviceState state;
  bool running = false;                              // whether the device's worker thread is alive
  transport::TransportInfo transport;                // as the transport described itself when the device was added
  std::optional<std::uint64_t> last_reading_age_ms;  // since the latest stored reading; none before the first
  DeviceCounters counters;
  std::vector<MonitorRecord> monitor;  // every kept record, oldest first
};

struct RuntimeOptions {
  // Back-off, polling, silence, reading ages and monitor times; empty: util::shared_system_clock().
  std::shared_ptr<const Clock> clock;
  // What `add_device` builds transports with; empty members are the real ones.
  transport::TransportContext transport_context;
  // How long `shutdown` waits for each worker to stop.
  std::chrono::milliseconds stop_timeout = std::chrono::seconds(5);
};

class Runtime {
 public:
  // An empty runtime over `registry`, which must not change while the runtime uses it (lookups
  // run when devices are added). REQUIRES: registry not null.
  explicit Runtime(std::shared_ptr<const protocol::Registry> registry, RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down as `shutdown` does and discards its result; a worker that still has not stopped
  // is left to end on its own (it keeps what it uses alive).
  ~Runtime();

  // A subscription to the events of the device `filter` names, or of every device without one.
  // Its queue holds the device's `event_queue` events when that device is already added, 256
  // otherwise. Never fails.
  Subscription subscribe(std::optional<std::string> filter);

  // Validates `config`, refuses a port that another device added this way already owns ("serial:"
  // and the port name, "udp:" and the bind address; TCP has no owner), builds the transport with
  // `TransportConfig::build`, finds the profile and registers the device, Stopped. Nothing is
  // opened. Errors: Error::Config (the validation's text, "device `{}` already uses {}; one port
  // has one owner", "device `{}` already exists"), the transport's build error, Error::Profile
  // NotFound ("no profile `{id}`" or "no profile `{id}@{version}`").
  [[nodiscard]] error::Status add_device(DeviceConfig config);

  // The same with a ready transport (any implementation of the interface); the port-owner check
  // is skipped and `config.transport` serves only validation and the read slice. REQUIRES:
  // transport not null. A refused device's transport is dropped.
  [[nodiscard]] error::Status add_device_with_transport(DeviceConfig config,
                                                        std::unique_ptr<transport::Transport> transport);

  // Starts the device's worker; does nothing while it runs. A worker that has ended is joined
  // first and its transport reused. Errors: Error::UnknownDevice; a transport build error; Config
  // "device `{}` lost its transport after a thread failure; add it again"; Error::Transport (Io)
  // when the thread or its stop signal cannot be made (the transport is kept for the next start).
  [[nodiscard]] error::Status start(const std::string& id);

  // A copy of the device's state, counters and monitor. Error: Error::UnknownDevice.
  [[nodiscard]] error::Result<Diagnostics> diagnostics(const std::string& id) const;

  // Stops every worker (in id order, waiting at most `stop_timeout` each) and closes every
  // subscription. Every device is visited; the first failure is the result: Error::Timeout
  // "stopping device `{}` timed out after 5s" for a worker that did not stop, whose handle stays
  // for a later call. Succeeds at once with no devices.
  [[nodiscard]] error::Status shutdown();

  // For tests only: hands the device's running worker a request to write `bytes` as the command
  // `name` and waits up to 5 s for the answer (nothing, or the failure). None when the device
  // has no worker, its queue of 16 requests is full, or no answer came in time.
  std::optional<error::Status> TEST_send_command(const std::string& id, std::string name, bytes::Bytes bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brv_weigh::runtime
