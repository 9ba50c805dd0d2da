/*
 * Registers devices by id and runs at most one registered worker thread for each. A device's
 * transport is parked in its entry while it is idle: start() takes it out, ties it to a new stop
 * signal and gives it to the worker, and stopping signals the worker, waits for its exit, joins it
 * and parks the transport again. Entries are shared, so slow work on one device goes on without
 * the lock of the device map. All devices publish to one subscriber list, which shutdown() closes
 * last.
 */
#include "brv_weigh/runtime/runtime.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/protocol/registry.h"
#include "runtime/channels.h"
#include "runtime/device_shared.h"
#include "runtime/stop_signal.h"
#include "runtime/subscriber_queue.h"
#include "runtime/worker.h"

namespace brv_weigh::runtime {
namespace {

using internal::CommandChannel;
using internal::DeviceShared;
using internal::StopSignal;
using internal::WorkerExit;

error::Error config_error(std::string message) { return error::Error(error::Error::Config{std::move(message)}); }

// The key under which one device owns its port: "serial:{port}", "udp:{bind}"; none for TCP.
std::optional<std::string> port_key(const transport::TransportConfig& config) {
  // The prefix keeps the two kinds apart, so a serial port and a UDP address with the same text
  // never collide.
  if (const auto* serial = config.get_if<transport::SerialConfig>()) return "serial:" + serial->port;
  if (const auto* udp = config.get_if<transport::UdpConfig>()) return "udp:" + udp->bind;
  return std::nullopt;
}

// The thread's exit and stop signal are shared with the worker, so they stay valid for it even
// when its thread is detached. The exit object also identifies the run: stop_device() compares it
// to tell this run from a later one.
struct WorkerHandle {
  std::thread thread;
  std::shared_ptr<WorkerExit> exit;
  std::shared_ptr<StopSignal> stop;
};

// One registered device. Lock order: worker_mutex before transport_mutex; commands_mutex alone.
struct DeviceEntry {
  DeviceEntry(transport::TransportInfo transport_info, std::shared_ptr<DeviceShared> device, bool can_rebuild,
              std::optional<std::string> key, std::unique_ptr<transport::Transport> transport)
      : info(std::move(transport_info)),
        shared(std::move(device)),
        rebuildable(can_rebuild),
        owned_port(std::move(key)),
        parked(std::move(transport)) {}

  // Constant after insertion.
  const transport::TransportInfo info;
  const std::shared_ptr<DeviceShared> shared;
  const bool rebuildable;                       // added by add_device: the settings can build it again
  const std::optional<std::string> owned_port;  // only for rebuildable devices

  std::mutex worker_mutex;
  // Stays set after the thread has ended on its own, until a start or stop joins it; use
  // exit->is_done() to learn whether it still runs.
  std::optional<WorkerHandle> worker;  // guarded by worker_mutex

  std::mutex transport_mutex;
  // Null while a worker has the transport, and after an abnormal end.
  std::unique_ptr<transport::Transport> parked;  // guarded by transport_mutex

  std::mutex commands_mutex;
  std::shared_ptr<CommandChannel> commands;  // guarded by commands_mutex

  void park(std::unique_ptr<transport::Transport> transport) {
    std::lock_guard lock(transport_mutex);
    parked = std::move(transport);
  }
  std::unique_ptr<transport::Transport> take_parked() {
    std::lock_guard lock(transport_mutex);
    return std::move(parked);
  }
  // Closing happens under the lock that senders hold while they queue a command, so none can slip
  // into the old channel after it is closed here. Null leaves the device without a channel.
  void replace_commands(std::shared_ptr<CommandChannel> next) {
    std::lock_guard lock(commands_mutex);
    if (commands) commands->close();
    commands = std::move(next);
  }
};

// Joins a worker that has signalled its end and parks the transport it handed back. Answers
// whether it ended abnormally (its state is then Error and its transport lost).
bool join_ended(DeviceEntry& entry, WorkerHandle handle) {
  if (handle.thread.joinable()) handle.thread.join();
  if (handle.exit->abnormal()) {
    entry.shared->change_state(DeviceState::failed("the device thread panicked"));
    return true;
  }
  if (auto transport = handle.exit->take_transport()) {
    // The cancel signal belongs to the run that has ended; the next start sets its own.
    transport->set_cancel_signal(nullptr);
    entry.park(std::move(transport));
  }
  return false;
}

}  // namespace

struct Runtime::Impl {
  std::shared_ptr<const protocol::Registry> registry;
  RuntimeOptions options;
  std::shared_ptr<internal::SubscriberList> subscribers = std::make_shared<internal::SubscriberList>();

  // Guards the map, not the entries in it, which have locks of their own.
  mutable std::mutex devices_mutex;
  std::map<std::string, std::shared_ptr<DeviceEntry>, std::less<>> devices;  // guarded by devices_mutex

  // Answers a share of the entry, so the caller can use it after the map's lock is released.
  error::Result<std::shared_ptr<DeviceEntry>> find(const std::string& id) const {
    std::lock_guard lock(devices_mutex);
    const auto found = devices.find(id);
    if (found == devices.end()) return std::unexpected(error::Error(error::Error::UnknownDevice{id}));
    return found->second;
  }

  // The device that already owns `key` among those added by add_device. REQUIRES: devices_mutex.
  const DeviceEntry* owner_of(const std::string& key) const {
    for (const auto& [id, entry] : devices) {
      // An entry without a key compares unequal to every key, so TCP devices never own a port.
      // Devices added with their own transport are left out as well.
      if (entry->rebuildable && entry->owned_port == key) return entry.get();
    }
    return nullptr;
  }

  // An early answer, so that add_device() does not build a transport for a port already taken. It
  // takes the lock only for the look-up, so the answer may be outdated at once; insert() decides.
  error::Status check_port_free(const std::optional<std::string>& key) const {
    if (!key) return {};
    std::lock_guard lock(devices_mutex);
    if (const DeviceEntry* owner = owner_of(*key)) {
      return std::unexpected(
          config_error(fmt::format("device `{}` already uses {}; one port has one owner", owner->shared->id(), *key)));
    }
    return {};
  }

  // Everything that needs no map lock comes first: the profile look-up, the transport's info and
  // the port key. On a failure nothing is stored, and the transport passed in is destroyed with
  // the parameter.
  error::Status insert(DeviceConfig config, std::unique_ptr<transport::Transport> transport, bool rebuildable) {
    std::shared_ptr<const protocol::Pipeline> pipeline =
        config.profile_version ? registry->get_version(config.profile_id, *config.profile_version)
                               : registry->get(config.profile_id);
    if (!pipeline) {
      std::string profile =
          config.profile_version ? fmt::format("{}@{}", config.profile_id, *config.profile_version) : config.profile_id;
      return std::unexpected(error::Error(error::ProfileError::NotFound{std::move(profile)}));
    }
    transport::TransportInfo info = transport->info();
    std::optional<std::string> key = rebuildable ? port_key(config.transport) : std::nullopt;

    std::lock_guard lock(devices_mutex);
    if (devices.contains(config.id)) {
      return std::unexpected(config_error(fmt::format("device `{}` already exists", config.id)));
    }
    // Checked again under the same lock as the insertion, so two concurrent adds cannot share a port.
    if (key) {
      if (const DeviceEntry* owner = owner_of(*key)) {
        return std::unexpected(config_error(
            fmt::format("device `{}` already uses {}; one port has one owner", owner->shared->id(), *key)));
      }
    }
    // Copied before config is moved into the shared state, as the map still needs it as its key.
    std::string id = config.id;
    auto shared = std::make_shared<DeviceShared>(std::move(config), std::move(pipeline), subscribers, options.clock);
    devices.emplace(std::move(id), std::make_shared<DeviceEntry>(std::move(info), std::move(shared), rebuildable,
                                                                 std::move(key), std::move(transport)));
    return {};
  }

  // Stops one device's worker. Nothing to do without one.
  error::Status stop_device(DeviceEntry& entry) const {
    std::shared_ptr<WorkerExit> exit;
    std::shared_ptr<StopSignal> stop;
    {
      // Only shares are taken here; the lock is free during the wait, so diagnostics() can still
      // answer for a device that is slow to stop.
      std::lock_guard lock(entry.worker_mutex);
      if (!entry.worker) return {};
      exit = entry.worker->exit;
      stop = entry.worker->stop;
    }
    // From here on commands are refused, before the worker is told to stop.
    entry.replace_commands(nullptr);
    stop->set();
    // On a timeout the handle stays in the entry, so a later stop can wait again, and a start
    // after the worker has ended joins it and goes on.
    if (!exit->wait_until(std::chrono::steady_clock::now() + options.stop_timeout)) {
      return std::unexpected(error::Error(
          error::Error::Timeout{fmt::format("stopping device `{}`", entry.shared->id()), options.stop_timeout}));
    }
    std::optional<WorkerHandle> handle;
    {
      std::lock_guard lock(entry.worker_mutex);
      // During the wait another stop may have taken the handle, or a start may have put a new run
      // in its place. Only the run that was waited for is taken, so each thread is joined once and
      // a new worker is left alone.
      if (entry.worker && entry.worker->exit == exit) handle = std::exchange(entry.worker, std::nullopt);
    }
    // After an abnormal end join_ended() has set Error, which must not be overwritten with
    // Stopped. The call still succeeds, as the worker is gone.
    if (handle && !join_ended(entry, std::move(*handle))) entry.shared->change_state(DeviceState::Kind::Stopped);
    return {};
  }

  // Lets shutdown() and the destructor go through the devices without holding the map's lock while
  // they wait for workers.
  std::vector<std::shared_ptr<DeviceEntry>> snapshot() const {
    std::lock_guard lock(devices_mutex);
    std::vector<std::shared_ptr<DeviceEntry>> entries;
    entries.reserve(devices.size());
    for (const auto& [id, entry] : devices) entries.push_back(entry);
    return entries;
  }
};

Runtime::Runtime(std::shared_ptr<const protocol::Registry> registry, RuntimeOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->registry = std::move(registry);
  impl_->options = std::move(options);
  // Must be set before the first insert, which passes this clock to the device; diagnostics() also
  // uses it without a null check.
  if (!impl_->options.clock) impl_->options.clock = util::shared_system_clock();
}

Runtime::~Runtime() {
  (void)shutdown();
  // A worker that still has not stopped ends on its own: it holds shares of everything it uses.
  for (const auto& entry : impl_->snapshot()) {
    std::lock_guard lock(entry->worker_mutex);
    // Destroying a std::thread that is still joinable ends the whole process, so each one left
    // over must be joined or detached here. Joining one that is not done could block the
    // destructor without limit.
    if (!entry->worker || !entry->worker->thread.joinable()) continue;
    if (entry->worker->exit->is_done()) {
      entry->worker->thread.join();
    } else {
      entry->worker->thread.detach();
    }
  }
}

Subscription Runtime::subscribe(std::optional<std::string> filter) {
  // Used without a filter, and also for an id that is not registered yet; adding that device later
  // does not change the queue's size.
  std::size_t capacity = kDefaultEventQueue;
  if (filter) {
    std::lock_guard lock(impl_->devices_mutex);
    if (const auto found = impl_->devices.find(*filter); found != impl_->devices.end()) {
      // A configured size of 0 is raised to 1, so the queue has room for an event.
      capacity = std::max<std::size_t>(found->second->shared->config().event_queue, 1);
    }
  }
  auto queue = std::make_shared<internal::SubscriberQueue>(std::move(filter), capacity);
  impl_->subscribers->add(queue);
  return Subscription(std::move(queue));
}

error::Status Runtime::add_device(DeviceConfig config) {
  if (auto valid = config.validate(); !valid) return valid;
  if (auto free = impl_->check_port_free(port_key(config.transport)); !free) return free;
  // Built without holding the map's lock, so other devices stay usable meanwhile. If insert() then
  // refuses the device, the new transport is destroyed.
  auto transport = config.transport.build(impl_->options.transport_context);
  if (!transport) return std::unexpected(error::Error(transport.error()));
  return impl_->insert(std::move(config), std::move(*transport), true);
}

error::Status Runtime::add_device_with_transport(DeviceConfig config, std::unique_ptr<transport::Transport> transport) {
  if (auto valid = config.validate(); !valid) return valid;
  // Not rebuildable: the settings are never used to build this transport again, and the device
  // claims no port.
  return impl_->insert(std::move(config), std::move(transport), false);
}

error::Status Runtime::start(const std::string& id) {
  auto found = impl_->find(id);
  if (!found) return std::unexpected(found.error());
  DeviceEntry& entry = **found;

  // Held to the end of the call, so two concurrent starts cannot create two workers for one
  // device.
  std::lock_guard lock(entry.worker_mutex);
  if (entry.worker) {
    // Starting a device that already runs succeeds and changes nothing. One whose worker has ended
    // is joined first, which parks its transport for use just below.
    if (!entry.worker->exit->is_done()) return {};
    join_ended(entry, *std::exchange(entry.worker, std::nullopt));
  }

  // Created before the transport is taken, so a failure here leaves the transport parked for the
  // next try.
  auto stop = StopSignal::create();
  if (!stop) return std::unexpected(stop.error());
  std::unique_ptr<transport::Transport> transport = entry.take_parked();
  if (!transport) {
    // A transport supplied by the caller cannot be made again from the settings; after an abnormal
    // end the device has to be added anew.
    if (!entry.rebuildable) {
      return std::unexpected(
          config_error(fmt::format("device `{}` lost its transport after a thread failure; add it again", id)));
    }
    auto built = entry.shared->config().transport.build(impl_->options.transport_context);
    if (!built) return std::unexpected(error::Error(built.error()));
    transport = std::move(*built);
  }

  transport->set_cancel_signal((*stop)->cancel_signal());
  auto commands = std::make_shared<CommandChannel>();
  auto exit = std::make_shared<WorkerExit>();
  // Held through a shared pointer because the thread's constructor may throw: the lambda then is
  // gone, but the transport can still be reached through this share and parked again.
  auto parts = std::make_shared<internal::WorkerParts>(
      internal::WorkerParts{entry.shared, std::move(transport), commands, *stop});
  std::thread thread;
  try {
    thread = std::thread([parts, exit] { internal::run_worker_thread(std::move(*parts), exit); });
  } catch (const std::system_error& failure) {
    // The stop signal of this failed start goes away on return, so the parked transport must not
    // keep pointing to its cancel signal.
    parts->transport->set_cancel_signal(nullptr);
    entry.park(std::move(parts->transport));  // kept for the next start
    return std::unexpected(error::Error(error::IoError(failure.code())));
  }
  // Installed only once the thread exists, so a failed start leaves no channel that nobody reads.
  entry.replace_commands(std::move(commands));
  entry.worker = WorkerHandle{std::move(thread), std::move(exit), std::move(*stop)};
  return {};
}

error::Result<Diagnostics> Runtime::diagnostics(const std::string& id) const {
  auto found = impl_->find(id);
  if (!found) return std::unexpected(found.error());
  DeviceEntry& entry = **found;
  const DeviceShared& device = *entry.shared;

  // The parts are read one after another, each under its own lock or atomically, so together they
  // need not describe a single instant: the state may already be older than the counters.
  Diagnostics answer;
  answer.device = device.id();
  answer.profile_id = device.pipeline().profile().id;
  answer.profile_version = device.pipeline().profile().version;
  answer.state = device.state();
  {
    std::lock_guard lock(entry.worker_mutex);
    answer.running = entry.worker && !entry.worker->exit->is_done();
  }
  answer.transport = entry.info;
  // The age stays unset before the first reading. Both times are monotonic, so a change of the
  // wall clock does not affect it; fractions are cut off, so 1234.6 ms gives 1234.
  if (const auto stored_at = device.latest_reading_at()) {
    const auto age = elapsed_since(*stored_at, impl_->options.clock->monotonic());
    answer.last_reading_age_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
  }
  answer.counters = device.counters().snapshot();
  answer.monitor = device.monitor_records();
  return answer;
}

std::optional<error::Status> Runtime::TEST_send_command(const std::string& id, std::string name, bytes::Bytes bytes) {
  auto found = impl_->find(id);
  if (!found) return std::nullopt;
  // Shared with the queued command, so the worker can still answer it after this call has stopped
  // waiting.
  auto reply = std::make_shared<internal::CommandReply>();
  {
    DeviceEntry& entry = **found;
    std::lock_guard lock(entry.commands_mutex);
    // No answer means the command was never queued: the device is unknown, it has no channel, or
    // the channel refused it. The lock ends with this block, so a stop can close the channel
    // during the wait below.
    if (!entry.commands || !entry.commands->try_send({std::move(name), std::move(bytes), reply})) return std::nullopt;
  }
  return reply->wait_for(std::chrono::seconds(5));
}

error::Status Runtime::shutdown() {
  std::optional<error::Error> first_failure;
  for (const auto& entry : impl_->snapshot()) {
    // A failure does not end the loop: if the second of three devices times out, the third is
    // still stopped and the second's error is returned. Devices are stopped in turn, so with a
    // stop timeout of 2 s three stuck ones take about 6 s. Repeating the call is harmless for
    // devices without a worker.
    if (auto stopped = impl_->stop_device(*entry); !stopped && !first_failure) first_failure = stopped.error();
  }
  // Closed after the stops, so the Stopped events can still reach the subscribers.
  impl_->subscribers->close_all();
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return {};
}

}  // namespace brv_weigh::runtime
